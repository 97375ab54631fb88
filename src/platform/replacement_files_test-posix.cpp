// The new files of writers that still run, and links of their pattern, stay.
#include "platform/replacement_files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/command_record.h"
#include "support/scratch.h"

extern char** environ;

namespace {

TEST(ReplacementFiles, AWriterThatRunsKeepsItsFileAndALinkIsNoneOfThem) {
  const std::string dir = scratch::make_folder("replacements-");
  ASSERT_NE(dir, "");
  const std::string path = dir + "/run.tsv";
  // A child that sleeps 30 seconds stands in for a master at work: it has a real pid and a start
  // time that can be read, and it outlasts the checks below.
  const char* argv[] = {"sleep", "30", nullptr};
  pid_t writer = -1;
  ASSERT_EQ(
      posix_spawnp(&writer, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  unsigned long long started = 0;
  ASSERT_TRUE(process_start_time(writer, &started));
  const std::string live = path + ".new" + std::to_string(writer) + "-" + std::to_string(started);
  std::ofstream(live) << "being written";
  // The same pid with another start time is another process: that writer is gone.
  const std::string reused =
      path + ".new" + std::to_string(writer) + "-" + std::to_string(started + 1);
  std::ofstream(reused) << "left";
  const std::string target = dir + "/elsewhere";
  std::ofstream(target) << "not taskvane's";
  // The pid in the link's name belongs to no running process, so nothing but its being a link
  // keeps it.
  const std::string link = path + ".new2000000000-1";
  std::filesystem::create_symlink(target, link);

  // The one file removed is `reused`: its pid runs, but with a start time one lower than its name
  // says.
  EXPECT_EQ(remove_stale_replacements(path), 1);
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_FALSE(std::filesystem::exists(reused));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(target));

  kill(writer, SIGKILL);
  // A killed child keeps its pid until it is waited for, so the writer is surely gone only after
  // this call.
  waitpid(writer, nullptr, 0);
  // Again one: `live` goes now, while the link still stays.
  EXPECT_EQ(remove_stale_replacements(path), 1);
  EXPECT_FALSE(std::filesystem::exists(live));
  std::filesystem::remove_all(dir);
}

}  // namespace
