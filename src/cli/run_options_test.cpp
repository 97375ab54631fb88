/*
 * Feeds lists of words to parse_run_options and compares the outcome: the returned bool, the exact
 * error sentence and, where the words are accepted, the fields of run_settings. The local parse
 * helper turns a list of strings into the count and pointer array that the parser takes. Most
 * tests walk a table with a new run_settings and error string for each row, so a value left by one
 * row cannot satisfy another. Error texts are compared whole, so rewording a message in the parser
 * means changing it here too.
 */
#include "cli/run_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Parses the words as they would follow RUN on a command line.
bool parse(std::vector<std::string> words, run_settings* settings, std::string* error) {
  // These pointers lead into the strings of the by-value parameter, so they hold until this
  // function returns, and a parser that wrote through them would not touch the caller's table.
  std::vector<char*> argv;
  argv.reserve(words.size());
  // The loop must take each string by reference: a copy would die at the end of its turn and leave
  // its pointer dangling.
  for (std::string& w : words)
    argv.push_back(w.data());
  // With no words the count is 0 and data() may be null, so the parser must not read through the
  // pointer then.
  return parse_run_options(static_cast<int>(argv.size()), argv.data(), settings, error);
}

// The expected time_limit and log_file are compared only in rows with ok set. The 5 in the refused
// "--time-limit=5", "--tries=2" row is therefore not checked.
struct test_case {
  std::vector<std::string> words;
  bool ok;
  int time_limit;
  std::string log_file;
  std::string error;
};

TEST(RunOptions, FormsValuesAndErrors) {
  // One sentence answers a missing value, an empty one, a number out of range and text that is not
  // a whole number.
  const std::string limit_error =
      "option --time-limit needs a whole number of seconds from 1 to 604800";
  const std::string name_error =
      "option --log needs a file name of this folder, allowed as an output file's is";
  // The limits are tried from both sides: 1 and 604800 pass, 0 and 604801 do not. 99999999999 does
  // not fit a 32-bit int, so it must be refused and not wrapped into some smaller number.
  // "./status.txt" and "sub/../hostlist.txt" expect the file name error, not the "already used"
  // one: a path of a refused form is reported as such, even where it would lead to a file of the
  // run.
  const test_case cases[] = {
      {{}, true, 0, "", ""},
      {{"extra", "words"}, true, 0, "", ""},  // further words are ignored, as ever
      {{"--time-limit", "30"}, true, 30, "", ""},
      {{"--time-limit=604800", "--log=run.tsv"}, true, 604800, "run.tsv", ""},
      {{"--log", "logs/run.tsv", "--time-limit", "1"}, true, 1, "logs/run.tsv", ""},
      {{"--time-limit", "0"}, false, 0, "", limit_error},
      {{"--time-limit", "604801"}, false, 0, "", limit_error},
      {{"--time-limit", "-5"}, false, 0, "", limit_error},
      {{"--time-limit", "1.5"}, false, 0, "", limit_error},
      {{"--time-limit", "99999999999"}, false, 0, "", limit_error},
      {{"--time-limit="}, false, 0, "", limit_error},
      {{"--time-limit"}, false, 0, "", limit_error},
      {{"--log"}, false, 0, "", name_error},
      {{"--log="}, false, 0, "", name_error},
      {{"--log", "../run.tsv"}, false, 0, "", name_error},
      {{"--log", "sub/../hostlist.txt"}, false, 0, "", name_error},
      {{"--log", "./status.txt"}, false, 0, "", name_error},
      {{"--log", "/tmp/run.tsv"}, false, 0, "", name_error},
      {{"--log", "logs//run.tsv"}, false, 0, "", name_error},
      {{"--log", "run log.tsv"}, false, 0, "", name_error},
      {{"--log", "status.txt"},
       false,
       0,
       "",
       "the log file status.txt is already used by this run"},
      {{"--log=joblist.txt"}, false, 0, "", "the log file joblist.txt is already used by this run"},
      {{"--log", "hostlist.txt"},
       false,
       0,
       "",
       "the log file hostlist.txt is already used by this run"},
      {{"--log", "taskvane.lock"},
       false,
       0,
       "",
       "the log file taskvane.lock is already used by this run"},
      {{"--log", "taskvane.commands"},
       false,
       0,
       "",
       "the log file taskvane.commands is already used by this run"},
      {{"--verbose"},
       false,
       0,
       "",
       "unknown option --verbose (RUN takes --time-limit SECONDS, --retries N, --log FILE, "
       "--resume LOG, --report FILE.html, --max-jobs N, --max-hosts N, --halt WHEN,fail=LIMIT, "
       "--watch-hosts, --no-progress and --slurm)"},
      {{"--time-limit=5", "--tries=2"},
       false,
       5,
       "",
       "unknown option --tries (RUN takes --time-limit SECONDS, --retries N, --log FILE, "
       "--resume LOG, --report FILE.html, --max-jobs N, --max-hosts N, --halt WHEN,fail=LIMIT, "
       "--watch-hosts, --no-progress and --slurm)"},
  };
  for (const test_case& c : cases) {
    run_settings settings;
    std::string error;
    const bool ok = parse(c.words, &settings, &error);
    // The first word stands for the row in a failure message; the row without words needs its own
    // text, as words[0] would be out of bounds there.
    const std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(ok, c.ok) << label;
    EXPECT_EQ(error, c.error) << label;
    if (ok) {
      EXPECT_EQ(settings.time_limit, c.time_limit) << label;
      EXPECT_EQ(settings.log_file, c.log_file) << label;
    }
  }
}

// The flag is followed by another option here, which shows that it does not take the next word as
// its value: --retries still arrives as 1.
TEST(RunOptions, NoProgressTakesNoValue) {
  run_settings settings;
  std::string error;
  ASSERT_TRUE(parse({"--no-progress", "--retries", "1"}, &settings, &error)) << error;
  EXPECT_FALSE(settings.progress);
  EXPECT_EQ(settings.retries, 1);
  EXPECT_FALSE(parse({"--no-progress=yes"}, &settings, &error));
  EXPECT_EQ(error, "option --no-progress takes no value");
}

// max_places has a default, so its value alone cannot tell whether --max-hosts was given;
// max_places_given records that.
TEST(RunOptions, SlurmIsAFlagAndMaxHostsIsNotedWhenGiven) {
  run_settings settings;
  std::string error;
  ASSERT_TRUE(parse({"--slurm"}, &settings, &error)) << error;
  EXPECT_TRUE(settings.slurm);
  EXPECT_FALSE(settings.max_places_given);
  // A separate object, since slurm is already true in the first one and would hide a parse that
  // failed to set it.
  run_settings limited;
  ASSERT_TRUE(parse({"--max-hosts=8", "--slurm"}, &limited, &error)) << error;
  EXPECT_TRUE(limited.slurm);
  EXPECT_TRUE(limited.max_places_given);
  EXPECT_EQ(limited.max_places, 8);
  run_settings plain;
  ASSERT_TRUE(parse({}, &plain, &error));
  EXPECT_FALSE(plain.slurm);
  EXPECT_FALSE(parse({"--slurm=yes"}, &plain, &error));
  EXPECT_EQ(error, "option --slurm takes no value");
}

TEST(RunOptions, RetriesFromZeroToTen) {
  const std::string error = "option --retries needs a whole number from 0 to 10";
  struct retry_case {
    std::vector<std::string> words;
    int retries;  // -1: refused
  };
  // "2.0" is refused although its value is whole, and the "x" after "--retries", "3" is passed
  // over as a further word. A row needs at least one word, because the labels below call back().
  const retry_case cases[] = {
      {{"--retries", "0"}, 0},    {{"--retries=10"}, 10}, {{"--retries", "3", "x"}, 3},
      {{"--retries", "11"}, -1},  {{"--retries=-1"}, -1}, {{"--retries"}, -1},
      {{"--retries", "2.0"}, -1},
  };
  for (const retry_case& c : cases) {
    run_settings settings;
    std::string got;
    const bool ok = parse(c.words, &settings, &got);
    // The -1 mark doubles as the expected result: 0 or more means accepted with an empty error,
    // below 0 means refused with the sentence above.
    EXPECT_EQ(ok, c.retries >= 0) << c.words.back();
    EXPECT_EQ(got, c.retries >= 0 ? "" : error) << c.words.back();
    if (ok) {
      EXPECT_EQ(settings.retries, c.retries);
    }
  }
}

TEST(RunOptions, TheRunsLimitsFromOneUpToWhatItCanTake) {
  const std::string jobs_error = "option --max-jobs needs a whole number of jobs from 1 to 1000000";
  const std::string hosts_error =
      "option --max-hosts needs a whole number of host places from 1 to 4096";
  // An empty error marks a row that must be accepted, so no row can expect a refusal without a
  // message.
  struct limit_case {
    std::vector<std::string> words;
    int max_jobs, max_places;  // as parsed; ignored when refused
    std::string error;
  };
  // The row without words fixes both defaults at 250, and the rows giving one option show that the
  // other keeps its default. "1e5" is within the range as a number but is not written in plain
  // digits, so it is refused.
  const limit_case cases[] = {
      {{}, 250, 250, ""},
      {{"--max-jobs", "1"}, 1, 250, ""},
      {{"--max-jobs=1000000", "--max-hosts", "4096"}, 1000000, 4096, ""},
      {{"--max-hosts=1"}, 250, 1, ""},
      {{"--max-jobs", "0"}, 0, 0, jobs_error},
      {{"--max-jobs=1000001"}, 0, 0, jobs_error},
      {{"--max-jobs=10000000"}, 0, 0, jobs_error},
      {{"--max-jobs", "1e5"}, 0, 0, jobs_error},
      {{"--max-jobs"}, 0, 0, jobs_error},
      {{"--max-hosts", "4097"}, 0, 0, hosts_error},
      {{"--max-hosts=-1"}, 0, 0, hosts_error},
      {{"--max-hosts="}, 0, 0, hosts_error},
  };
  for (const limit_case& c : cases) {
    const std::string label = c.words.empty() ? "(none)" : c.words.back();
    run_settings settings;
    std::string error;
    EXPECT_EQ(parse(c.words, &settings, &error), c.error.empty()) << label;
    EXPECT_EQ(error, c.error) << label;
    if (c.error.empty()) {
      EXPECT_EQ(settings.max_jobs, c.max_jobs) << label;
      EXPECT_EQ(settings.max_places, c.max_places) << label;
    }
  }
}

TEST(RunOptions, HaltWhenAndAfterHowManyFailedJobs) {
  const std::string error =
      "option --halt needs soon or now, then fail= and a count of jobs from 1 to 1000000 or a "
      "share from 1% to 100% (soon,fail=5)";
  // A limit is either a count or a percentage, and the one not given stays 0: "now,fail=100%"
  // gives count 0 and percent 100, "soon,fail=1" gives count 1 and percent 0.
  struct halt_case {
    std::vector<std::string> words;
    bool now;
    int count, percent;
    std::string error;
  };
  // The form is strict: "Soon" with a capital and a trailing comma are both refused. A second
  // --halt is an error even when each is valid alone, unlike --log, where the later one wins.
  const halt_case cases[] = {
      {{"--halt", "soon,fail=1"}, false, 1, 0, ""},
      {{"--halt=now,fail=1000000"}, true, 1000000, 0, ""},
      {{"--halt", "now,fail=100%"}, true, 0, 100, ""},
      {{"--halt=soon,fail=1%"}, false, 0, 1, ""},
      {{"--halt", "soon"}, false, 0, 0, error},
      {{"--halt", "later,fail=1"}, false, 0, 0, error},
      {{"--halt", "soon,fail=0"}, false, 0, 0, error},
      {{"--halt", "soon,fail=101%"}, false, 0, 0, error},
      {{"--halt", "soon,fail=0%"}, false, 0, 0, error},
      {{"--halt", "soon,fail=x"}, false, 0, 0, error},
      {{"--halt", "soon,fail="}, false, 0, 0, error},
      {{"--halt", "soon,fail=%"}, false, 0, 0, error},
      {{"--halt", "soon,fail=1000001"}, false, 0, 0, error},
      {{"--halt", "Soon,fail=1"}, false, 0, 0, error},
      {{"--halt", "soon,fail=1,"}, false, 0, 0, error},
      {{"--halt"}, false, 0, 0, error},
      {{"--halt=soon,fail=1", "--halt", "now,fail=2"}, false, 0, 0, "option --halt is given twice"},
  };
  for (const halt_case& c : cases) {
    const std::string label = c.words.back();
    run_settings settings;
    std::string got;
    EXPECT_EQ(parse(c.words, &settings, &got), c.error.empty()) << label;
    EXPECT_EQ(got, c.error) << label;
    if (c.error.empty()) {
      EXPECT_EQ(settings.halt.now, c.now) << label;
      EXPECT_EQ(settings.halt.count, c.count) << label;
      EXPECT_EQ(settings.halt.percent, c.percent) << label;
    }
  }
}

// The file options and the flags, each through the field its row of the table names.
TEST(RunOptions, FilesAndFlagsReachTheirFields) {
  struct taken_case {
    std::vector<std::string> words;
    std::string log_file, report_file;
    bool resume, progress, watch_hosts;
  };
  // --resume fills log_file as well as setting resume, which is why --log may stand beside it when
  // both name the same file. Progress is on unless --no-progress turns it off.
  const taken_case taken[] = {
      {{"--resume", "run.tsv"}, "run.tsv", "", true, true, false},
      {{"--resume=run.tsv", "--log", "run.tsv"}, "run.tsv", "", true, true, false},
      {{"--report", "run.html", "--log=run.tsv"}, "run.tsv", "run.html", false, true, false},
      {{"--watch-hosts", "--no-progress"}, "", "", false, false, true},
      {{"--log=a.tsv", "--log", "b.tsv"}, "b.tsv", "", false, true, false},  // the later one
  };
  for (const taken_case& c : taken) {
    const std::string label = c.words.back();
    run_settings settings;
    std::string error;
    // A refusal here ends the whole test, so the refused table further down is not reached either.
    ASSERT_TRUE(parse(c.words, &settings, &error)) << label << ": " << error;
    EXPECT_EQ(settings.log_file, c.log_file) << label;
    EXPECT_EQ(settings.report_file, c.report_file) << label;
    EXPECT_EQ(settings.resume, c.resume) << label;
    EXPECT_EQ(settings.progress, c.progress) << label;
    EXPECT_EQ(settings.watch_hosts, c.watch_hosts) << label;
  }

  // Begins with a space because each row puts its own option name in front.
  const std::string needs_a_name =
      " needs a file name of this folder, allowed as an output file's is";
  struct refused_case {
    std::vector<std::string> words;
    std::string error;
  };
  // A bad --resume name is reported as "the log file", as it fills the same field. In the
  // "run.tsv" row the report is named before the log it collides with, so the clash must also be
  // found when the log name comes later.
  const refused_case refused[] = {
      {{"--resume", "status.txt"}, "the log file status.txt is already used by this run"},
      {{"--report=taskvane.lock"}, "the report file taskvane.lock is already used by this run"},
      {{"--report", "../run.html"}, "option --report" + needs_a_name},
      {{"--resume"}, "option --resume" + needs_a_name},
      {{"--resume", "a.tsv", "--log", "b.tsv"},
       "options --resume and --log name two files; a resumed run writes the log it resumes"},
      {{"--report", "run.tsv", "--resume", "run.tsv"},
       "the report file run.tsv is already used by this run"},
      {{"--watch-hosts=yes"}, "option --watch-hosts takes no value"},
  };
  for (const refused_case& c : refused) {
    run_settings settings;
    std::string error;
    EXPECT_FALSE(parse(c.words, &settings, &error)) << c.words.back();
    EXPECT_EQ(error, c.error) << c.words.back();
  }
}

}  // namespace
