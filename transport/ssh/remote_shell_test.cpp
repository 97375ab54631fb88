#include "ssh/remote_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/shown.h"
#include "ssh/pid_marker.h"
#include "support/file_bytes.h"

extern char** environ;

namespace {

// A throw-away folder: everything the shell commands here write goes inside.
struct temp_folder {
  std::string path;
  temp_folder() {
    char name[] = "/tmp/tv-ssh-test.XXXXXX";
    path = mkdtemp(name);
  }
  ~temp_folder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

// Runs COMMAND with /bin/sh in DIR, INPUT on its standard input; its exit status.
int run_in(const std::string& dir, const std::string& command, const std::string& input) {
  std::string line =
      "cd " + shell_quote(dir) + " && /bin/sh -c " + shell_quote(command) + " 2>/dev/null";
  // A command that fails before it reads its input closes the pipe: that must
  // fail the write, not end the test.
  signal(SIGPIPE, SIG_IGN);
  FILE* shell = popen(line.c_str(), "w");
  if (shell == nullptr)
    return -1;
  std::fwrite(input.data(), 1, input.size(), shell);
  int status = pclose(shell);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output of COMMAND run with /bin/sh in DIR.
std::string output_of(const std::string& dir, const std::string& command) {
  std::string line =
      "cd " + shell_quote(dir) + " && /bin/sh -c " + shell_quote(command) + " 2>/dev/null";
  FILE* shell = popen(line.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while (shell != nullptr && (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0)
    text.append(buffer, n);
  if (shell != nullptr)
    pclose(shell);
  return text;
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    names.insert(entry.path().filename().string());
  return names;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The host shells that Debian has: each runs the commands as a login shell would.
struct host_shell {
  const char* name;
  std::vector<const char*> argv;  // then "-c COMMAND"
  bool runs_last_of_pipeline;     // the last command of a pipeline, in the shell itself
};
const host_shell SHELLS[] = {{"dash", {"/bin/dash"}, false},
                             {"bash", {"/bin/bash"}, true},
                             {"busybox sh", {"/bin/busybox", "sh"}, false}};

bool have(const host_shell& shell) {
  return access(shell.argv[0], X_OK) == 0;
}

TEST(HostShells, EachIsThere) {
  std::string missing;
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      missing += std::string(" ") + shell.name;
  }
  if (!missing.empty())
    GTEST_SKIP() << "not installed, not tested:" << missing << " (scripts/packages.sh)";
}

// A login shell as sshd starts it: SHELL -c COMMAND, the leader of a process group
// of its own, which a stop may end. Its standard output; ERR gets its standard
// error, STATUS its exit status (128 + N when signal N ended it).
std::string run_as_login_shell(const host_shell& shell, const std::string& command,
                               std::string* err, int* status, const std::string& input = "") {
  temp_folder dir;
  const std::string in = dir.path + "/in", out = dir.path + "/out", err_path = dir.path + "/err";
  write_file(in, input, 0600);
  std::vector<char*> args;
  for (const char* a : shell.argv)
    args.push_back(const_cast<char*>(a));
  args.push_back(const_cast<char*>("-c"));
  args.push_back(const_cast<char*>(command.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int raw = 0;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0 ||
      waitpid(pid, &raw, 0) != pid)
    raw = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // What the shell left in its group (a pipeline's subshell that goes on after
  // "kill $$") may still be writing: read once the whole group is gone.
  for (int waited = 0; raw != -1 && waited < 500 && kill(-pid, 0) == 0; ++waited)
    usleep(10000);
  *status = raw == -1          ? -1
            : WIFEXITED(raw)   ? WEXITSTATUS(raw)
            : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw)
                               : -1;
  *err = file_bytes::slurp(err_path);
  return file_bytes::slurp(out);
}

std::string run_as_login_shell(const std::string& shell, const std::string& command,
                               std::string* err, int* status, const std::string& input = "") {
  return run_as_login_shell(host_shell{shell.c_str(), {shell.c_str()}, false}, command, err, status,
                            input);
}

TEST(ShellQuote, EveryWordComesBackAsItWas) {
  const std::string words[] = {"plain", "",  "it's", "a b",         "$(touch x)", "`x`",
                               "\\n",   "'", "--",   "line\nbreak", "*",          "caf\xc3\xa9"};
  temp_folder dir;
  for (const std::string& word : words) {
    EXPECT_EQ(output_of(dir.path, "printf %s " + shell_quote(word)), word) << word;
  }
  EXPECT_EQ(entries(dir.path), std::set<std::string>{});
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(UploadCommand, ReplacesTheTargetWholeOrNotAtAll) {
  struct test_case {
    const char* what;
    std::string path;     // below the folder; "sub" is a folder
    std::string name;     // the source's own name
    long long size_sent;  // the bytes that arrive; the command expects 6
    unsigned mode;        // the source's
    bool ok;
    std::string written;  // the file that gets them, below the folder
  };
  const test_case cases[] = {
      {"over a file", "sub/old", "x", 6, 0751, true, "sub/old"},
      {"over a file, no execute bit", "sub/old", "x", 6, 0640, true, "sub/old"},
      {"over a file, read-only", "sub/old", "x", 6, 0444, true, "sub/old"},
      {"into a folder", "sub", "x", 6, 0751, true, "sub/x"},
      {"into a folder with a slash", "sub/", "x", 6, 0600, true, "sub/x"},
      {"over a file in the folder", "sub", "old", 6, 0751, true, "sub/old"},
      {"a name to quote", "sub/", "it's a $name", 6, 0751, true, "sub/it's a $name"},
      {"cut short", "sub/old", "x", 3, 0751, false, ""},
      {"cut short, no execute bit", "sub/old", "x", 3, 0600, false, ""},
      {"longer than said", "sub/old", "x", 9, 0751, false, ""},
      {"a missing folder", "none/x", "x", 6, 0751, false, ""},
      {"onto a folder", "sub/", "deeper", 6, 0751, false, ""},
  };
  // The bytes on standard input, or carried inside the command.
  for (bool carry : {false, true}) {
    for (const test_case& c : cases) {
      // Carried bytes are all there is: a short or long copy is stdin's alone.
      if (carry && c.size_sent != 6)
        continue;
      temp_folder dir;
      std::string sub = dir.path + "/sub";
      mkdir(sub.c_str(), 0755);
      mkdir((sub + "/deeper").c_str(), 0755);
      write_file(sub + "/old", "older bytes\n", 0644);
      std::string bytes = std::string("a\0b\r\nc\xff\n", 8).substr(0, c.size_sent);
      std::string command =
          upload_command(dir.path + "/" + c.path, c.name, c.mode, 6, carry ? &bytes : nullptr);
      int status = run_in(dir.path, command, carry ? "" : bytes);
      if (c.ok) {
        EXPECT_EQ(status, 0) << c.what << (carry ? ", carried" : "");
        EXPECT_EQ(file_bytes::slurp(dir.path + "/" + c.written), bytes)
            << c.what << (carry ? ", carried" : "");
        EXPECT_EQ(mode_of(dir.path + "/" + c.written), c.mode)
            << c.what << (carry ? ", carried" : "");
      } else {
        EXPECT_NE(status, 0) << c.what << (carry ? ", carried" : "");
        EXPECT_EQ(file_bytes::slurp(sub + "/old"), "older bytes\n")
            << c.what << (carry ? ", carried" : "");
        EXPECT_EQ(mode_of(sub + "/old"), 0644u) << c.what << (carry ? ", carried" : "");
      }
      // Nothing else left behind: no temporary file, nothing outside the target.
      std::set<std::string> expected = {"deeper", "old"};
      if (c.ok)
        expected.insert(c.written.substr(4));
      EXPECT_EQ(entries(sub), expected) << c.what << (carry ? ", carried" : "");
      EXPECT_EQ(entries(dir.path), std::set<std::string>{"sub"})
          << c.what << (carry ? ", carried" : "");
      EXPECT_EQ(entries(sub + "/deeper"), std::set<std::string>{})
          << c.what << (carry ? ", carried" : "");
    }
  }
}

// Every program on the host costs a fork and an exec: a copy that works runs only
// what the replace needs, and its clean-up runs nothing once the file is in place.
TEST(UploadCommand, RunsOnlyTheProgramsTheReplaceNeeds) {
  struct test_case {
    unsigned mode;
    bool carry;
    std::multiset<std::string> programs;
  };
  const test_case cases[] = {
      {0644, true, {"mv"}},
      {0755, true, {"chmod", "mv"}},
      {0644, false, {"cat", "wc", "mv"}},
      {0755, false, {"chmod", "cat", "wc", "mv"}},
      {0444, false, {"cat", "wc", "chmod", "mv"}},
  };
  for (const test_case& c : cases) {
    temp_folder dir;
    const std::string bin = dir.path + "/bin";
    mkdir(bin.c_str(), 0755);
    // Each program the command may run notes its name, then is itself.
    for (const char* name : {"cat", "chmod", "ls", "mv", "rm", "wc"}) {
      write_file(bin + "/" + name,
                 "#!/bin/sh\necho " + std::string(name) + " >>" + shell_quote(dir.path + "/ran") +
                     "\nPATH=/usr/bin:/bin exec " + name + " \"$@\"\n",
                 0755);
    }
    const std::string bytes = "six b\n";
    const std::string command =
        "PATH=" + shell_quote(bin) + "\n" +
        upload_command(dir.path + "/copy", "x", c.mode, 6, c.carry ? &bytes : nullptr);
    ASSERT_EQ(run_in(dir.path, command, c.carry ? "" : bytes), 0) << c.mode << c.carry;
    std::istringstream ran(file_bytes::slurp(dir.path + "/ran"));
    std::multiset<std::string> programs;
    for (std::string name; std::getline(ran, name);)
      programs.insert(name);
    EXPECT_EQ(programs, c.programs) << std::oct << c.mode << (c.carry ? ", carried" : "");
    EXPECT_EQ(file_bytes::slurp(dir.path + "/copy"), bytes);
  }
}

// Every byte after every byte: a sequence that holds each pair of bytes once.
std::string every_pair() {
  std::string pairs;
  std::vector<int> a(size_t{512}, 0);
  // The de Bruijn sequence of order 2 over all bytes, by Lyndon words.
  auto walk = [&](auto&& self, int t, int p) -> void {
    if (t > 2) {
      if (2 % p == 0)
        for (int j = 1; j <= p; ++j)
          pairs += static_cast<char>(a[j]);
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < 256; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  walk(walk, 1, 1);
  return pairs + pairs[0];
}

TEST(PrintfFormat, EveryByteComesBackAsItWas) {
  std::string all;
  for (int c = 0; c < 256; ++c)
    all += static_cast<char>(c);
  const std::string pairs = every_pair();
  ASSERT_EQ(pairs.size(), 65537u);
  // An escape followed by digits, and what printf or the shell would take.
  const std::string texts[] = {all,
                               std::string(all.rbegin(), all.rend()),
                               std::string("\0"
                                           "12\n7\0",
                                           6),
                               "%s%%\\n\\",
                               "-1",
                               "--",
                               "-",
                               "it's",
                               "",
                               "$x `y`"};
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      continue;
    // bash reads its input as the locale says; the others do not look.
    for (const char* locale : {"C", "C.UTF-8"}) {
      for (bool raw : {true, false}) {
        for (const std::string& text : texts) {
          std::string err;
          int status = -1;
          const std::string line = std::string("LC_ALL=") + locale + "\nexport LC_ALL\nprintf " +
                                   printf_format(text, raw);
          EXPECT_TRUE(run_as_login_shell(shell, line, &err, &status) == text)
              << shell.name << ", " << locale << (raw ? ", raw: " : ": ") << shown(text);
          EXPECT_EQ(status, 0) << shell.name << ": " << err;
        }
      }
      // Too long for one argument in the printable form.
      std::string err;
      int status = -1;
      const std::string line =
          std::string("LC_ALL=") + locale + "\nexport LC_ALL\nprintf " + printf_format(pairs, true);
      EXPECT_TRUE(run_as_login_shell(shell, line, &err, &status) == pairs)
          << shell.name << ", " << locale << ": every pair of bytes";
      EXPECT_EQ(status, 0) << shell.name << ": " << err;
    }
  }
  // Text is as long as it was, but for the bytes printf or the quotes take.
  EXPECT_EQ(printf_format("plain text\n", true), "'plain text\n'");
  EXPECT_EQ(printf_format("-a'b\\c%", true), "'\\055a\\047b\\\\c%%'");
  EXPECT_EQ(printf_format(std::string("\0x\0"
                                      "1",
                                      4),
                          true),
            "'\\0x\\0001'");
}

TEST(DownloadCommand, ListingLineThenTheBytes) {
  temp_folder dir;
  std::string bytes("x\0y\r\n\xfe", 6);
  write_file(dir.path + "/it's", bytes, 0741);
  std::string got = output_of(dir.path, download_command(dir.path + "/it's"));
  size_t end = got.find('\n');
  ASSERT_NE(end, std::string::npos);
  unsigned mode = 0;
  long long size = 0;
  ASSERT_TRUE(parse_listing(got.substr(0, end), &mode, &size)) << got.substr(0, end);
  EXPECT_EQ(mode, 0741u);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(got.substr(end + 1), bytes);
  EXPECT_NE(run_in(dir.path, download_command(dir.path + "/missing"), ""), 0);
  EXPECT_NE(run_in(dir.path, download_command(dir.path), ""), 0);
}

TEST(DownloadCommand, ListingLastTheBytesThenTheListing) {
  temp_folder dir;
  // Bytes that end in no newline, and one that holds a line like a listing's.
  for (const std::string& bytes :
       {std::string("x\0y\r\n\xfe", 6), std::string("\n-rw-r--r-- 1 0 0 3 Jan  1 00:00 f"),
        std::string()}) {
    SCOPED_TRACE(bytes);
    write_file(dir.path + "/it's", bytes, 0741);
    std::string got = output_of(dir.path, download_listing_last_command(dir.path + "/it's"));
    download_end end;
    ASSERT_TRUE(read_download_end(got, static_cast<long long>(got.size()), &end)) << got;
    EXPECT_EQ(end.mode, 0741u);
    EXPECT_EQ(end.size, static_cast<long long>(bytes.size()));
    EXPECT_EQ(got.substr(0, static_cast<size_t>(end.received)), bytes);
  }
  EXPECT_NE(run_in(dir.path, download_listing_last_command(dir.path + "/missing"), ""), 0);
  EXPECT_NE(run_in(dir.path, download_listing_last_command(dir.path), ""), 0);
}

TEST(DownloadEnd, TheListingMustEndTheOutput) {
  const std::string listing = "-rw-r----- 1 0 0 3 Jan  1 00:00 f\n";
  struct test_case {
    std::string output;
    bool ok;
    long long received;
  };
  const test_case cases[] = {
      {"abc\n" + listing, true, 3},
      {"ab\n" + listing, true, 2},
      {"abcd\n" + listing, true, 4},
      {"\n" + listing, true, 0},
      {listing, false, 0},                       // no newline before it: the bytes ran into it
      {"abc" + listing, false, 0},               // nor here
      {"abc\n" + listing + "more\n", false, 0},  // something after the listing
      {"abc\n" + listing.substr(0, listing.size() - 1), false, 0},  // cut short
      {"abc\n", false, 0},
      {"", false, 0},
  };
  for (const test_case& c : cases) {
    download_end end;
    EXPECT_EQ(read_download_end(c.output, static_cast<long long>(c.output.size()), &end), c.ok)
        << c.output;
    if (c.ok) {
      EXPECT_EQ(end.received, c.received) << c.output;
      EXPECT_EQ(end.size, 3);
      EXPECT_EQ(end.mode, 0640u);
    }
  }
  // Only the tail is read: the bytes before it are counted from the total.
  download_end end;
  ASSERT_TRUE(read_download_end("z\n" + listing, 1000, &end));
  EXPECT_EQ(end.received, 1000 - 2 - static_cast<long long>(listing.size()) + 1);
}

TEST(ParseListing, ModeAndSize) {
  struct test_case {
    std::string line;
    bool ok;
    unsigned mode;
    long long size;
  };
  const test_case cases[] = {
      {"-rwxr-x--x 1 0 0 1234 Dec 22 17:55 /temp/outfile", true, 0751, 1234},
      {"-rw-r--r--. 1 1000 1000 0 Jan  1  2024 a", true, 0644, 0},
      {"-rw-r--r--+ 12 0 0 99 Jan  1 10:00 a b", true, 0644, 99},
      {"-rwsr-Sr-t 1 0 0 5 Jan  1 10:00 x", true, 0745, 5},
      {"drwxr-xr-x 2 0 0 4096 Jan  1 10:00 /temp", false, 0, 0},
      {"-rwxr-x--x 1 0 0 12a4 Dec 22 17:55 x", false, 0, 0},
      {"-rwxr-x--x 1 0 0", false, 0, 0},
      {"-rwxq-x--x 1 0 0 1 Dec 22 17:55 x", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const test_case& c : cases) {
    unsigned mode = 0;
    long long size = 0;
    EXPECT_EQ(parse_listing(c.line, &mode, &size), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(mode, c.mode) << c.line;
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

TEST(MarkedCommand, TheLoginShellSaysItsPidThenRunsTheJoinedWords) {
  const std::vector<std::string> words = {"printf", "'%s\\n'", "\"a  b\"", "'it'\\''s'",
                                          "c;",     "echo",    "$$;",      "echo",
                                          "oops",   ">&2;",    "exit",     "3"};
  for (const host_shell& sh : SHELLS) {
    if (!have(sh))
      continue;
    const char* shell = sh.name;
    std::string err;
    int status = -1;
    std::string out = run_as_login_shell(sh, marked_command(words), &err, &status);
    EXPECT_EQ(status, 3) << shell;
    size_t end = err.find('\n');
    ASSERT_NE(end, std::string::npos) << shell << ": " << err;
    long pid = 0;
    ASSERT_TRUE(parse_pid_marker(err.substr(0, end), &pid)) << shell << ": " << err;
    // The pid told is the one of the shell that runs the words.
    EXPECT_EQ(out, "a  b\nit's\nc\n" + std::to_string(pid) + "\n") << shell;
    EXPECT_EQ(err.substr(end + 1), "oops\n") << shell;
  }
}

TEST(MarkedCommand, CarriedInputComesFirstThenTheRest) {
  struct test_case {
    const char* what;
    std::vector<std::string> words;
    carried_input input;
    std::string rest;  // on the shell's standard input
    std::string out;
    int status;
  };
  const std::string bytes("-a\0b\n%s'\\", 9);
  // More than a pipe holds: printf meets the closed pipe.
  const std::string long_text(100000, 'x');
  const test_case cases[] = {
      {"read whole", {"cat;", "exit", "4"}, {bytes, false}, "ignored", bytes, 4},
      {"then the rest", {"cat"}, {bytes, true}, "more\n", bytes + "more\n", 0},
      {"nothing carried", {"cat"}, {"", false}, "ignored", "", 0},
      {"not read", {"echo", "$$"}, {bytes, false}, "", "PID", 0},
      {"not read, longer than a pipe holds", {"exit", "5"}, {long_text, false}, "", "", 5},
      {"the rest not read", {"exit", "6"}, {bytes, true}, long_text + long_text, "", 6},
  };
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      continue;
    for (bool raw : {true, false}) {
      for (const test_case& c : cases) {
        std::string err;
        int status = -1;
        std::string out =
            run_as_login_shell(shell, marked_command(c.words, c.input, raw), &err, &status, c.rest);
        EXPECT_EQ(status, c.status) << shell.name << ": " << c.what;
        size_t end = err.find('\n');
        ASSERT_NE(end, std::string::npos) << shell.name << ": " << err;
        long pid = 0;
        ASSERT_TRUE(parse_pid_marker(err.substr(0, end), &pid)) << shell.name << ": " << err;
        // Nothing on standard error besides the marker, not even for a pipe the
        // words left, and the words' $$ is the told shell's, the leader of the
        // group that a stop ends.
        EXPECT_EQ(err.substr(end + 1), "") << shell.name << ": " << c.what;
        EXPECT_TRUE(out == (c.out == "PID" ? std::to_string(pid) + "\n" : c.out))
            << shell.name << ": " << c.what << ": " << shown(out.substr(0, 100));
      }
    }
  }
}

// The words as in a subshell of their own, one case after another, so that a
// shell runs many cases at one start (as many as one argument holds); the output
// of each, or what went wrong.
void expect_each_carried(const host_shell& shell, const std::vector<std::string>& inputs,
                         bool raw) {
  for (size_t from = 0; from < inputs.size(); from += 64) {
    const std::vector<std::string> some(
        inputs.begin() + static_cast<long>(from),
        inputs.begin() + static_cast<long>(std::min(from + 64, inputs.size())));
    std::string script, expected;
    for (const std::string& input : some) {
      script += "(" + marked_command({"cat"}, {input, false}, raw) + ")\n";
      expected += input;
    }
    std::string err;
    int status = -1;
    if (run_as_login_shell(shell, script, &err, &status) == expected && status == 0)
      continue;
    for (const std::string& input : some) {
      const std::string out =
          run_as_login_shell(shell, marked_command({"cat"}, {input, false}, raw), &err, &status);
      EXPECT_TRUE(out == input && status == 0)
          << shell.name << (raw ? ", raw: " : ": ") << shown(input) << " came as " << shown(out)
          << ", status " << status << ": " << shown(err);
    }
  }
}

// Each byte first and last, and alone: what printf or the shell might take for
// something else there.
std::vector<std::string> first_and_last_bytes() {
  std::vector<std::string> inputs;
  for (int c = 0; c < 256; ++c) {
    inputs.push_back(std::string(1, static_cast<char>(c)));
    inputs.push_back(std::string(1, static_cast<char>(c)) + "x" + static_cast<char>(c));
  }
  return inputs;
}

TEST(MarkedCommand, AnyFirstAndLastByte) {
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      continue;
    for (bool raw : {true, false})
      expect_each_carried(shell, first_and_last_bytes(), raw);
  }
}

TEST(UploadCommand, AnyFirstAndLastByte) {
  const std::vector<std::string> inputs = first_and_last_bytes();
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      continue;
    for (bool raw : {true, false}) {
      temp_folder dir;
      for (size_t from = 0; from < inputs.size(); from += 64) {
        std::string script;
        for (size_t i = from; i < inputs.size() && i < from + 64; ++i) {
          script += "(" +
                    upload_command(dir.path + "/" + std::to_string(i), "x", 0644,
                                   static_cast<long long>(inputs[i].size()), &inputs[i], raw) +
                    ")\n";
        }
        std::string err;
        int status = -1;
        run_as_login_shell(shell, script, &err, &status);
        EXPECT_EQ(status, 0) << shell.name << ": " << err;
      }
      for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(file_bytes::slurp(dir.path + "/" + std::to_string(i)) == inputs[i])
            << shell.name << (raw ? ", raw: " : ": ") << shown(inputs[i]);
      }
      EXPECT_EQ(entries(dir.path).size(), inputs.size()) << shell.name;
    }
  }
}

// A host whose printf fails: said, and the command ends with the host named by the
// adapter (255 through ssh). A printf that is a function stands for it.
TEST(CarriedBytes, AFailingPrintfIsNeverHidden) {
  const std::string broken = "printf() { echo 'printf: broken' >&2; return 3; }\n";
  const std::string bytes = "-1 bytes\n";
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      continue;
    std::string err;
    int status = -1;
    run_as_login_shell(shell, broken + marked_command({"cat"}, {bytes, false}, true), &err,
                       &status);
    // TERM ends the told shell's group: ssh gives 255 for that.
    EXPECT_EQ(status, 128 + SIGTERM) << shell.name << ": " << err;
    EXPECT_NE(err.find("printf: broken\nthe host's printf could not pass on standard input "
                       "(status 3)\n"),
              std::string::npos)
        << shell.name << ": " << err;

    temp_folder dir;
    write_file(dir.path + "/old", "older\n", 0644);
    run_as_login_shell(shell,
                       broken + upload_command(dir.path + "/old", "x", 0644, 9, &bytes, true), &err,
                       &status);
    EXPECT_EQ(status, 255) << shell.name << ": " << err;
    EXPECT_EQ(err,
              "printf: broken\nthe host's printf could not write " + dir.path + "/old (status 3)\n")
        << shell.name;
    EXPECT_EQ(file_bytes::slurp(dir.path + "/old"), "older\n") << shell.name;
    EXPECT_EQ(entries(dir.path), std::set<std::string>{"old"}) << shell.name;
  }
}

// "kill $$" and "exec" in the words: as without carried input where the shell runs
// the last command of a pipeline itself (bash with lastpipe); elsewhere the
// subshell that runs them goes on after "kill $$", and "exec" replaces only it.
TEST(MarkedCommand, KillAndExecInTheWords) {
  const std::string bytes = "in\n";
  for (const host_shell& shell : SHELLS) {
    if (!have(shell))
      continue;
    for (bool carry : {false, true}) {
      const std::vector<std::string> kill_words = {"cat;", "kill", "$$;", "echo", "after"};
      std::string err;
      int status = -1;
      std::string out = run_as_login_shell(
          shell,
          carry ? marked_command(kill_words, {bytes, false}, true) : marked_command(kill_words),
          &err, &status, bytes);
      EXPECT_EQ(status, 128 + SIGTERM) << shell.name << (carry ? ", carried" : "");
      const bool words_in_told_shell = !carry || shell.runs_last_of_pipeline;
      EXPECT_EQ(out, words_in_told_shell ? bytes : bytes + "after\n")
          << shell.name << (carry ? ", carried" : "");

      // The program that exec starts is the told shell itself: the pid it says.
      const std::vector<std::string> exec_words = {"exec", "/bin/sh", "-c", "'echo $$; exec cat'"};
      out = run_as_login_shell(
          shell,
          carry ? marked_command(exec_words, {bytes, false}, true) : marked_command(exec_words),
          &err, &status, bytes);
      EXPECT_EQ(status, 0) << shell.name;
      long pid = 0;
      ASSERT_TRUE(parse_pid_marker(err.substr(0, err.find('\n')), &pid)) << err;
      const size_t end = out.find('\n');
      ASSERT_NE(end, std::string::npos) << shell.name << ": " << out;
      EXPECT_EQ(out.substr(end + 1), bytes) << shell.name;
      if (words_in_told_shell) {
        EXPECT_EQ(out.substr(0, end), std::to_string(pid)) << shell.name;
      } else {
        EXPECT_NE(out.substr(0, end), std::to_string(pid)) << shell.name;
      }
    }
  }
}

// Starts ARGV as the leader of a process group of its own.
pid_t start_group(const std::vector<const char*>& argv) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const char* a : argv)
    args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

TEST(EndGroupCommand, TermThenKillForAGroupThatIgnoresTerm) {
  struct test_case {
    const char* script;
    int ended_by;
  };
  const test_case cases[] = {{"exec sleep 1000", SIGTERM},
                             {"trap '' TERM; exec sleep 1000", SIGKILL}};
  for (const test_case& c : cases) {
    pid_t group = start_group({"/bin/sh", "-c", c.script});
    ASSERT_GT(group, 1);
    // As on a host: the leader's parent reaps it as soon as it ends.
    int raw = 0;
    std::thread reaper([group, &raw] { waitpid(group, &raw, 0); });
    // Until the trap is set: the second command of the script has started.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream cmdline("/proc/" + std::to_string(group) + "/cmdline");
      std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (text.rfind("sleep", 0) == 0)
        break;
      usleep(2000);
    }
    std::string err;
    int status = -1;
    run_as_login_shell("/bin/sh", end_group_command(group), &err, &status);
    reaper.join();
    EXPECT_EQ(status, 0) << c.script << ": " << err;
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.ended_by) << c.script;
    // Ended already: nothing to do, and still 0.
    run_as_login_shell("/bin/sh", end_group_command(group), &err, &status);
    EXPECT_EQ(status, 0) << c.script << ": " << err;
  }
}

}  // namespace
