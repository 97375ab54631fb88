// End-to-end: the master's folder is the one the commands read as "/Taskvane/".
// The tests' master runs in WORLD/work, not in /Taskvane: it asks rcp first
// whether it reads TASKVANE_HOME, which the simulated rcp does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::start_options;
using e2e::test_world;

namespace fs = std::filesystem;

// The blank before the newline is part of the message, and crlf() turns the newline into the CR LF
// that the master prints.
const char REFUSED[] =
    "*** ERROR in main() - the current folder is not /Taskvane, and the rcp on PATH does not "
    "read /Taskvane/ as the current folder; cd /Taskvane \n";

// A user's own rcp in ROOT/own: it notes each call in ROOT/asked, then does what
// BODY says (sh on POSIX, a batch file on Windows).
std::string own_rcp(const std::string& root, const std::string& body) {
  std::string folder = root + "/own";
  fs::create_directories(folder);
  const std::string asked = root + "/asked";
  if (e2e::ON_WINDOWS) {
    // There is no blank between %* and >> because a batch echo would write it to the file, and the
    // comparison with the exact line in ROOT/asked would fail.
    file_bytes::spill(folder + "/rcp.bat", "@echo off\r\necho %*>>\"" + asked + "\"\r\n" + body);
  } else {
    // "$*" joins the arguments into one line per call, as %* does in the batch file, so both
    // platforms leave the same record but for the line end.
    file_bytes::spill(folder + "/rcp", "#!/bin/sh\necho \"$*\" >>'" + asked + "'\n" + body);
    fs::permissions(folder + "/rcp", fs::perms::owner_all);
  }
  return folder;
}

// One wrong answer, written twice so that sh and the Windows command interpreter give the same
// output and exit status.
struct own_answer {
  const char* what;
  const char* sh;
  const char* batch;
};

TEST(Home, AnRcpThatDoesNotAnswerIsRefusedOutsideTaskvaneBeforeAnythingIsOpened) {
  // Each case misses the expected answer by one thing: no text, a failing exit status, another
  // number, an extra line, or text on stderr only. Accepting an answer because it merely contains
  // the right line would let the second and fourth through.
  const own_answer answers[] = {
      {"nothing", "exit 0\n", "exit /b 0\r\n"},
      {"the answer, and a failure", "echo taskvane-adapter 1 TASKVANE_HOME\nexit 1\n",
       "echo taskvane-adapter 1 TASKVANE_HOME\r\nexit /b 1\r\n"},
      {"another version", "echo taskvane-adapter 2 TASKVANE_HOME\n",
       "echo taskvane-adapter 2 TASKVANE_HOME\r\n"},
      {"a line more", "echo taskvane-adapter 1 TASKVANE_HOME; echo copied\n",
       "echo taskvane-adapter 1 TASKVANE_HOME\r\necho copied\r\n"},
      {"a usage message", "echo 'usage: rcp [-p] f1 f2' >&2\nexit 1\n",
       "echo usage: rcp [-p] f1 f2 1>&2\r\nexit /b 1\r\n"},
  };
  for (const own_answer& a : answers) {
    SCOPED_TRACE(a.what);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    start_options options;
    options.path_first = own_rcp(w.root, e2e::ON_WINDOWS ? a.batch : a.sh);

    const e2e::process_result o = w.run({"RUN", "--log", "run.tsv"}, options);

    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(contains(o.out, "<<< \r\n" + crlf(REFUSED))) << o.out;
    EXPECT_EQ(count_of(o.out, "\r\n"), 3) << o.out;
    for (const char* file : {"status.txt", "taskvane.lock", "taskvane.commands", "run.tsv"})
      EXPECT_FALSE(w.file_exists(file)) << file;
    // The whole file is compared, so this rcp was called once, with the question and nothing else.
    // It is read before the TRANSFER below, which may ask again and add a line.
    EXPECT_EQ(file_bytes::slurp(w.root + "/asked"),
              e2e::ON_WINDOWS ? "--taskvane-adapter\r\n" : "--taskvane-adapter\n");
    EXPECT_TRUE(w.calls().empty());

    // The file exists, so TRANSFER's refusal can't be put down to a missing file.
    w.write_file("f", "x");
    const e2e::process_result t = w.run({"TRANSFER", "f", "h1"}, options);
    EXPECT_EQ(t.exit_status, 255);
    EXPECT_EQ(t.out, crlf("Transferring file f to host h1... \n") + crlf(REFUSED));
    EXPECT_FALSE(w.file_exists("taskvane.lock"));
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(Home, TheCommandsAreToldTheMastersFolderWhateverTheMasterWasTold) {
  // Copied from WORLD/hosts, the programs would be missing: the master's own
  // TASKVANE_HOME goes to no command.
  for (const std::string& told : {std::string("hosts"), std::string("relative/path")}) {
    SCOPED_TRACE(told);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase", "upcase"}, "h1\n");
    start_options options;
    // The first value is a real absolute folder without the jobs' files; the second is passed on
    // as a relative path. A command that received either would not find p1 under it.
    options.env = {"TASKVANE_HOME=" + (told == "hosts" ? w.root + "/hosts" : told)};

    const e2e::process_result o = w.run({"RUN"}, options);

    EXPECT_EQ(o.exit_status, 1) << o.out << o.err;
    EXPECT_EQ(w.read_file("out1"), e2e::fixture_output("upcase", "input 1\n"));
    EXPECT_EQ(w.read_file("out2"), e2e::fixture_output("upcase", "input 2\n"));

    w.write_file("f", "x");
    const e2e::process_result t = w.run({"TRANSFER", "f", "h1"}, options);
    EXPECT_EQ(t.exit_status, 1) << t.out << t.err;
    EXPECT_EQ(w.host_file("h1", "f"), "x");
  }
}

TEST(Home, TheFolderGoesToTheCommandsAsAnAbsolutePath) {
  E2E_POSIX_ONLY("the job is a sh script");
  test_world w;
  w.add_host("h1");
  // The job's output is the variable as the command saw it, so out records what the master handed
  // over.
  w.write_file("home.sh", "#!/bin/sh\nprintf '%s\\n' \"$TASKVANE_HOME\"\n");
  fs::permissions(w.work + "/home.sh", fs::perms::owner_all);
  w.write_file("in", "");
  w.write_file("out", "");
  w.write_file("joblist.txt", "std home.sh in out\n");
  w.write_file("hostlist.txt", "h1\n");

  EXPECT_EQ(w.run({"RUN"}).exit_status, 1);
  // canonical() resolves links on the way to the temporary folder. Without it, a system whose
  // temporary folder is itself reached through a link could fail the comparison although the path
  // is right.
  EXPECT_EQ(w.read_file("out"), fs::canonical(w.work).string() + "\n");
}

}  // namespace
