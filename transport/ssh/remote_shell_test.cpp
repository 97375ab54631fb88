#include "ssh/remote_shell.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

TEST(PrintfFormat, EveryByteComesBackAsItWas) {
  std::string all;
  for (int c = 0; c < 256; ++c)
    all += static_cast<char>(c);
  // An escape followed by digits, and what printf or the shell would take.
  const std::string texts[] = {all,
                               std::string("\0"
                                           "12\n7",
                                           5),
                               "%s%%\\n\\",
                               "it's",
                               "",
                               "$x `y`"};
  temp_folder dir;
  for (const std::string& text : texts) {
    EXPECT_EQ(output_of(dir.path, "printf " + printf_format(text)), text);
    if (access("/bin/bash", X_OK) == 0) {
      const std::string line = "printf " + printf_format(text);
      EXPECT_EQ(output_of(dir.path, "exec /bin/bash -c " + shell_quote(line)), text);
    }
  }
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

// A login shell as sshd starts it: SHELL -c COMMAND. Its standard output; ERR gets
// its standard error, STATUS its exit status.
std::string run_as_login_shell(const std::string& shell, const std::string& command,
                               std::string* err, int* status, const std::string& input = "") {
  temp_folder dir;
  std::string err_path = dir.path + "/err";
  write_file(dir.path + "/in", input, 0600);
  std::string line = shell + " -c " + shell_quote(command) + " 2>" + shell_quote(err_path) + " <" +
                     shell_quote(dir.path + "/in");
  FILE* pipe = popen(line.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  int raw = pipe != nullptr ? pclose(pipe) : -1;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  *err = file_bytes::slurp(err_path);
  return text;
}

TEST(MarkedCommand, TheLoginShellSaysItsPidThenRunsTheJoinedWords) {
  const std::vector<std::string> words = {"printf", "'%s\\n'", "\"a  b\"", "'it'\\''s'",
                                          "c;",     "echo",    "$$;",      "echo",
                                          "oops",   ">&2;",    "exit",     "3"};
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    if (access(shell, X_OK) != 0)
      continue;
    std::string err;
    int status = -1;
    std::string out = run_as_login_shell(shell, marked_command(words), &err, &status);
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
  const std::string bytes("a\0b\n%s'\\", 8);
  const test_case cases[] = {
      {"read whole", {"cat;", "exit", "4"}, {bytes, false}, "ignored", bytes, 4},
      {"then the rest", {"cat"}, {bytes, true}, "more\n", bytes + "more\n", 0},
      {"nothing carried", {"cat"}, {"", false}, "ignored", "", 0},
      {"not read", {"echo", "$$"}, {bytes, false}, "", "PID", 0},
  };
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    if (access(shell, X_OK) != 0)
      continue;
    for (const test_case& c : cases) {
      std::string err;
      int status = -1;
      std::string out =
          run_as_login_shell(shell, marked_command(c.words, c.input), &err, &status, c.rest);
      EXPECT_EQ(status, c.status) << shell << ": " << c.what;
      size_t end = err.find('\n');
      ASSERT_NE(end, std::string::npos) << shell << ": " << err;
      long pid = 0;
      ASSERT_TRUE(parse_pid_marker(err.substr(0, end), &pid)) << shell << ": " << err;
      // Nothing on standard error besides the marker, and the words' $$ is the
      // told shell's, the leader of the group that a stop ends.
      EXPECT_EQ(err.substr(end + 1), "") << shell << ": " << c.what;
      EXPECT_EQ(out, c.out == "PID" ? std::to_string(pid) + "\n" : c.out)
          << shell << ": " << c.what;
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
