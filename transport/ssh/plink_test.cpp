/*
 * Checks how plink's behaviour is turned into ssh's terms, with plain strings and numbers and no
 * process started. The first two tests are tables: one maps plink's standard error to the reason a
 * user reads, the other decides whether an exit status came from plink or from the remote command.
 * The rest pin down plink's argument list, the names and port of PuTTY's saved sessions, and the
 * choice between ssh and plink.
 */
#include "ssh/plink.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The prefixes "FATAL ERROR: " and "Network error: " and the line's end, "\r\n" as well as "\n",
// are cut before the wording is matched. Matching needs the whole phrase: "Cannot confirm a weak
// cached host key" is a host key failure, while "Cannot confirm a weak crypto primitive" passes
// through as it stands. Control bytes come out escaped, so byte 0x1b becomes the four characters
// \x1b.
TEST(PlinkReason, PlinksWordsAsSshSaysThem) {
  struct test_case {
    std::string plink_stderr, reason;
  };
  const test_case cases[] = {
      {"", "connection lost"},
      {"FATAL ERROR: Connection refused\n", "Connection refused"},
      // Windows' plink words a socket's errors its own way.
      {"FATAL ERROR: Network error: Connection refused\r\n", "Connection refused"},
      {"FATAL ERROR: Network error: Connection timed out\r\n", "connection timed out"},
      {"FATAL ERROR: Connection timed out\n", "connection timed out"},
      {"FATAL ERROR: Host key not in manually configured list\n", "Host key verification failed"},
      {"The host key is not cached for this server:\n  127.0.0.11 (port 2600)\n"
       "The server's ssh-ed25519 key fingerprint is:\n  ssh-ed25519 255 SHA256:HX62Zx\n"
       "Connection abandoned.\nFATAL ERROR: Cannot confirm a host key in batch mode\n",
       "Host key verification failed"},
      {"WARNING - POTENTIAL SECURITY BREACH!\nConnection abandoned.\n"
       "FATAL ERROR: Cannot confirm a host key in batch mode\n",
       "Host key verification failed"},
      {"FATAL ERROR: Cannot confirm a weak cached host key in batch mode\n",
       "Host key verification failed"},
      {"FATAL ERROR: No supported authentication methods available (server sent: publickey)\n",
       "Permission denied (publickey)"},
      {"FATAL ERROR: Cannot answer interactive prompts in batch mode\n", "Permission denied"},
      {"Unable to open connection:\nName or service not known\n", "Could not resolve hostname"},
      {"Unable to open connection:\r\nHost does not exist\r\n", "Could not resolve hostname"},
      {"Unable to open connection:\nProxy error: 403\n", "Proxy error: 403"},
      {"a line of the program's\nFATAL ERROR: Remote side unexpectedly closed network connection\n",
       "connection lost"},
      {"FATAL ERROR: Server unexpectedly closed network connection\n", "connection lost"},
      {"FATAL ERROR: Network error: Software caused connection abort\r\n", "connection lost"},
      {"FATAL ERROR: Remote side sent disconnect message\ntype 2 (protocol error):\n\"Bye\"\n",
       "\"Bye\""},
      {"FATAL ERROR: Cannot confirm a weak crypto primitive in batch mode\n",
       "Cannot confirm a weak crypto primitive in batch mode"},
      {"odd \x1b[31mred\x07\n", "odd \\x1b[31mred\\x07"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const test_case& c : cases)
    EXPECT_EQ(plink_reason(c.plink_stderr), c.reason) << c.plink_stderr;
}

// Status 1 is ambiguous, since both plink and the command can end with it. With SILENT it counts
// as plink's even when standard error is empty; with ANSWERED or UNKNOWN the text has to show
// plink's own words.
TEST(PlinkGaveUp, OnlyPlinksOwnOnesAndNotTheCommands) {
  struct test_case {
    int status;
    host_side side;
    std::string plink_stderr;
    bool gave_up;
  };
  const test_case cases[] = {
      // The host's shell never answered: nothing of the command ran.
      {1, host_side::SILENT, "", true},
      {1, host_side::SILENT, "FATAL ERROR: Connection refused\n", true},
      // The command's own 1, whatever it wrote.
      {1, host_side::ANSWERED, "", false},
      {1, host_side::ANSWERED, "grep: no match\n", false},
      {1, host_side::UNKNOWN, "sh: 1: cannot create /temp/x: Permission denied\n", false},
      // The connection went under the command.
      {1, host_side::ANSWERED,
       "out\nFATAL ERROR: Remote side unexpectedly closed network connection\n", true},
      {1, host_side::UNKNOWN, "Unable to open connection:\nName or service not known\n", true},
      {1, host_side::UNKNOWN, "FATAL ERROR: Host key not in manually configured list\n", true},
      {1, host_side::UNKNOWN, "rcp: /temp/x: not a regular file\n", false},
      {1, host_side::ANSWERED, "Remote process exit code unavailable\n", true},
      // Any other status is the command's.
      {0, host_side::SILENT, "", false},
      {2, host_side::SILENT, "FATAL ERROR: Connection refused\n", false},
      {143, host_side::SILENT, "", false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(plink_gave_up(c.status, c.side, c.plink_stderr), c.gave_up)
        << c.status << " " << c.plink_stderr;
}

TEST(PlinkArgv, NeverPromptsAlwaysSshTheBytesUnchanged) {
  ssh_settings settings;
  // Port 0 means none was given, so no -P appears. Every option stands before the host, because
  // plink takes the words after it as the remote command.
  EXPECT_EQ(plink_argv(settings, "node1", {"echo hi"}, 0),
            (std::vector<std::string>{"plink", "-batch", "-ssh", "-T", "-no-sanitise-stdout",
                                      "-no-sanitise-stderr", "-no-antispoof", "-noshare", "node1",
                                      "echo hi"}));
  // The same settings with only this changed: -noshare becomes -share.
  settings.upstream = true;
  EXPECT_EQ(plink_argv(settings, "user@node1", {"true"}, 2222),
            (std::vector<std::string>{"plink", "-batch", "-ssh", "-P", "2222", "-T",
                                      "-no-sanitise-stdout", "-no-sanitise-stderr", "-no-antispoof",
                                      "-share", "user@node1", "true"}));
}

TEST(PlinkSessions, NamedAndFoundAsPuttyKeepsThem) {
  EXPECT_EQ(session_name("user@node1"), "node1");
  EXPECT_EQ(session_name("node1"), "node1");
  // In a file name the slash must be escaped and an inner dot may stay.
  EXPECT_EQ(session_file_name("web 1/a.b@c"), "web%201%2Fa.b@c");
  // The registry form keeps the slash but escapes the backslash, the star and a leading dot; the
  // later dot stays.
  EXPECT_EQ(session_registry_name(".web 1/a.b\\*"), "%2Eweb%201/a.b%5C%2A");
  EXPECT_EQ(session_file_port("HostName=127.0.0.11\nPortNumber=2600\nUserName=root\n"), 2600);
  EXPECT_EQ(session_file_port("HostName=x\n"), 0);
  // 99999 is above the highest port, 65535, and reads as 0, just like a missing line.
  EXPECT_EQ(session_file_port("PortNumber=99999\n"), 0);
}

TEST(ClientChoice, SshPlinkOrNothing) {
  // Starts as PLINK so that the null case must really write OPENSSH to pass.
  ssh_client client = ssh_client::PLINK;
  EXPECT_TRUE(client_choice(nullptr, &client));
  EXPECT_EQ(client, ssh_client::OPENSSH);
  EXPECT_TRUE(client_choice("plink", &client));
  EXPECT_EQ(client, ssh_client::PLINK);
  EXPECT_TRUE(client_choice("ssh", &client));
  EXPECT_EQ(client, ssh_client::OPENSSH);
  // An unknown word is refused by the return value; the client still reads OPENSSH afterwards.
  EXPECT_FALSE(client_choice("putty", &client));
  EXPECT_EQ(client, ssh_client::OPENSSH);
}

}  // namespace
