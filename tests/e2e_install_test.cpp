// End-to-end: a taskvane laid out as it is installed finds the rcp and rsh that came
// with it when PATH has none (../libexec/taskvane beside the binary; on Windows
// beside taskvane.exe), and a PATH that has its own still wins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/world.h"

namespace {

namespace fs = std::filesystem;
using e2e::contains;
using e2e::start_options;
using e2e::test_world;

// An installed tree in the world: taskvane copied into PREFIX/bin, and the folder
// where it looks for its adapters, made and returned.
struct installed_tree {
  std::string binary;
  std::string adapters;
};

installed_tree install_into(const test_world& w) {
  installed_tree tree;
  const fs::path prefix = fs::path(w.root) / "prefix";
  const fs::path binary(TASKVANE_BINARY);
  fs::create_directories(prefix / "bin");
  tree.binary = (prefix / "bin" / binary.filename()).string();
  fs::copy_file(binary, tree.binary);
  tree.adapters =
      e2e::ON_WINDOWS ? (prefix / "bin").string() : (prefix / "libexec" / "taskvane").string();
  fs::create_directories(tree.adapters);
  return tree;
}

void write_program(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// The simulated rcp and rsh as the installed adapters. On POSIX each notes in
// installed.log that it ran, then hands over to the double, with a PATH for the
// double's own tools.
void install_simulated_adapters(const installed_tree& tree) {
  for (const char* utility : {"rcp", "rsh"}) {
#ifdef _WIN32
    fs::copy_file(std::string(TASKVANE_FAKE_HOSTS_DIR) + "/" + utility + ".exe",
                  tree.adapters + "/" + utility + ".exe");
#else
    write_program(tree.adapters + "/" + utility,
                  std::string("#!/bin/sh\necho ") + utility +
                      " >>\"$TASKVANE_TEST_WORLD/installed.log\"\nPATH=/usr/bin:/bin exec " +
                      TASKVANE_TEST_SOURCE_DIR + "/fakehosts/" + utility + " \"$@\"\n");
#endif
  }
}

void stage_one_job(test_world& w) {
  w.add_host("node1");
  e2e::stage_jobs(w, {"upcase"}, "node1\n");
}

TEST(Install, RunAndTransferUseTheInstalledAdaptersWhenThePathHasNone) {
  test_world w;
  stage_one_job(w);
  w.write_file("notes.txt", "notes\n");
  const installed_tree tree = install_into(w);
  install_simulated_adapters(tree);
  start_options options;
  options.binary = tree.binary;
  options.utilities_on_path = {};

  const e2e::process_result run = w.run({"RUN"}, options);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_FALSE(contains(run.out, "is not on the PATH")) << run.out;
  EXPECT_TRUE(contains(w.read_file("out1"), "INPUT 1"));
  const e2e::process_result transfer = w.run({"TRANSFER", "notes.txt", "node1"}, options);
  EXPECT_EQ(transfer.exit_status, 1) << transfer.out << transfer.err;
  EXPECT_EQ(w.host_file("node1", "notes.txt"), "notes\n");
  if (!e2e::ON_WINDOWS) {
    const std::string used = w.read_file("../installed.log");
    EXPECT_TRUE(contains(used, "rcp\n") && contains(used, "rsh\n")) << used;
  }
}

TEST(Install, AnRcpAndRshOnThePathComeBeforeTheInstalledOnes) {
  test_world w;
  stage_one_job(w);
  const installed_tree tree = install_into(w);
  // Installed ones that would fail every command, and say that they ran.
  for (const char* utility : {"rcp", "rsh"}) {
#ifdef _WIN32
    write_program(tree.adapters + "/" + utility + ".cmd",
                  "@echo installed>>..\\installed.log\r\n@exit 9\r\n");
#else
    write_program(tree.adapters + "/" + utility,
                  "#!/bin/sh\necho installed >>\"$TASKVANE_TEST_WORLD/installed.log\"\nexit 9\n");
#endif
  }
  start_options options;
  options.binary = tree.binary;

  const e2e::process_result run = w.run({"RUN"}, options);

  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(contains(w.read_file("out1"), "INPUT 1"));
  EXPECT_FALSE(fs::exists(w.root + "/installed.log"));
}

}  // namespace
