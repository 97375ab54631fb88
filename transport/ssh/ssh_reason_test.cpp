/*
 * Checks how ssh's standard error becomes a reason, a yes or no on whether the server closed
 * before the login, and a whole failure line. The first two tests run tables of sample output
 * through failure_reason and closed_before_login; the last calls failure_line directly. No ssh is
 * started. EXPECT_EQ lets the remaining rows run after a mismatch, and the raw input printed with
 * it tells which row failed.
 */
#include "ssh/ssh_reason.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// In the first "connect to host" row the line break and "ssh: " are cut, then the pattern "connect
// to host * port *: $" leaves what "$" matched, "Connection refused". A row of "@" signs has no
// letter, so the search goes on to the line above it.
TEST(FailureReason, SshsLastWordsWithoutAddresses) {
  struct test_case {
    std::string ssh_stderr, reason;
  };
  // "kex_exchange_identification: " is dropped for its underscore, while "read: " has none and
  // stays. The last literal is split after \x9b because a hex escape would take the "2" that
  // follows as one more digit.
  const test_case cases[] = {
      {"", "connection lost"},
      {"\n\r\n", "connection lost"},
      {"ssh: connect to host 127.0.0.15 port 2223: Connection refused\r\n", "Connection refused"},
      {"ssh: connect to host 10.0.0.1 port 22: Connection timed out\n", "Connection timed out"},
      {"ssh: Could not resolve hostname nowhere: Name or service not known\n",
       "Could not resolve hostname nowhere: Name or service not known"},
      {"No ED25519 host key is known for nokey and you have requested strict checking.\n"
       "Host key verification failed.\n",
       "Host key verification failed"},
      {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!  @\n"
       "Host key verification failed.\n@@@@@@@@@@\n",
       "Host key verification failed"},
      {"root@127.0.0.11: Permission denied (publickey).\n", "Permission denied (publickey)"},
      {"Connection closed by 127.0.0.11 port 2222\n", "Connection closed"},
      {"Connection reset by 127.0.0.11 port 2222\n", "Connection reset"},
      {"Connection to 127.0.0.11 closed by remote host.\n", "Connection closed by remote host"},
      {"Timeout, server 127.0.0.11 not responding.\n", "Timeout, server not responding"},
      {"kex_exchange_identification: read: Connection reset by peer\n",
       "read: Connection reset by peer"},
      {"client_loop: send disconnect: Broken pipe\n", "send disconnect: Broken pipe"},
      {"a line of the program's\nssh: connect to host ::1 port 22: Network is unreachable",
       "Network is unreachable"},
      {"Connection to 127.0.0.11 port 3200 timed out\n", "connection timed out"},
      {"odd \x1b[31mred\x07\n", "odd \\x1b[31mred\\x07"},
      {"ssh: Could not resolve hostname n\xc2\x9b"
       "2J: Name or service not known\n",
       "Could not resolve hostname n\\xc2\\x9b2J: Name or service not known"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(failure_reason(c.ssh_stderr), c.reason) << c.ssh_stderr;
}

// A pattern has to match the whole last line: "Read from remote host node1: Connection reset by
// peer" ends like a row that is true, yet is false. Function names are not stripped here as
// failure_reason does, so the kex_exchange_identification rows match with theirs in place.
TEST(ClosedBeforeLogin, OnlyWhatSshSaysBeforeTheLogin) {
  struct test_case {
    std::string ssh_stderr;
    bool before_login;
  };
  const test_case cases[] = {
      {"kex_exchange_identification: Connection closed by remote host\r\n"
       "Connection closed by 198.18.1.7 port 22\r\n",
       true},
      {"kex_exchange_identification: read: Connection reset by peer\r\n", true},
      {"kex_exchange_identification: Connection closed by remote host\n", true},
      {"ssh_exchange_identification: Connection closed by remote host\n", true},
      // Behind a jump host: the jump's ssh, then the command's own.
      {"kex_exchange_identification: Connection closed by remote host\r\n"
       "Connection closed by UNKNOWN port 65535\r\n",
       true},
      {"Connection reset by 198.18.1.7 port 22\r\n", true},
      {"", false},
      {"Connection refused\n", false},
      {"ssh: connect to host 10.0.0.1 port 22: Connection refused\n", false},
      {"Host key verification failed.\n", false},
      {"root@node1: Permission denied (publickey).\n", false},
      {"Connection to node1 closed by remote host.\n", false},
      {"client_loop: send disconnect: Broken pipe\n", false},
      {"Read from remote host node1: Connection reset by peer\n", false},
      {"Timeout, server node1 not responding.\n", false},
      // A program's own words after ssh's: the last line decides.
      {"Connection closed by 1.2.3.4 port 22\nmy program failed\n", false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(closed_before_login(c.ssh_stderr), c.before_login) << c.ssh_stderr;
}

// The host keeps its "user@" and passes through shown, which turns the bytes c2 9b into visible
// text. The "\r\n" and the full stop of ssh's line go, and host_failure_line adds a single "\n".
TEST(FailureLine, NamesToolAndHostAsGiven) {
  EXPECT_EQ(failure_line("rsh", "user@node1", ""), "rsh: user@node1: connection lost\n");
  EXPECT_EQ(failure_line("rcp", "nokey", "Host key verification failed.\r\n"),
            "rcp: nokey: Host key verification failed\n");
  // A name that would drive the terminal, or hide, is escaped as taskvane shows it.
  EXPECT_EQ(failure_line("rcp",
                         "n\xc2\x9b"
                         "2Jy\xe2\x80\x8b",
                         ""),
            "rcp: n\\xc2\\x9b2Jy\\xe2\\x80\\x8b: connection lost\n");
}

}  // namespace
