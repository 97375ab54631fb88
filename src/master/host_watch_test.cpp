// The watched host list against the tables: each change of the list, looked at on
// a clock the test moves, gives its places, drains and console lines.
#include "master/host_watch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

enum class change { NONE, WRITE_IN_PLACE, RENAME_OVER, REMOVE };

// One look at the list at AT, after CHANGE made it hold TEXT.
struct step {
  change what;
  std::string text;
  double at;
  std::string told;    // the console's lines, each time text as "T", the list as "LIST"
  std::string places;  // place by place: its name, "+" added, "-" drained, "=J" job J's
  std::string jobs;    // job by job: W waiting, Y ready, R running
};

// A job given a place before the watch starts, in the order of giving; the jobs
// are numbered from 0 whatever that order.
struct given_job {
  int job;
  int place;
  bool running;
};

struct watch_case {
  const char* what;
  std::string list;  // as set-up read it
  int max_places;
  std::vector<given_job> given;
  std::vector<step> steps;
};

struct watched_run {
  std::string folder = scratch::make_folder("host-watch-");
  std::string list = folder + "/hostlist.txt";
  run_tables tables;
  host_watch watch;
  int writes = 0;
  ~watched_run() { fs::remove_all(folder); }

  // Each write a second later than the one before, whatever the file system's
  // clock says, so that the stamp moves however fast the steps come.
  const fs::file_time_type first_write = fs::file_time_type::clock::now();
  void date(const std::string& path) {
    fs::last_write_time(path, first_write + std::chrono::seconds(++writes));
  }

  void make(const watch_case& c) {
    std::ofstream(list, std::ios::binary) << c.list;
    date(list);
    tables.max_places = c.max_places;
    std::istringstream words(c.list);
    for (std::string name; words >> name;) {
      const bool allowed = name[0] != '-';
      append_host(tables, name, allowed ? host_state::HOST_FREE : host_state::HOST_INVALID);
    }
    for (size_t j = 0; j < c.given.size(); ++j) {
      job_entry job;
      job.exe_name = "p" + std::to_string(j);
      append_job(tables, job);
    }
    for (const given_job& g : c.given) {
      give_place(tables, g.job, g.place);
      if (g.running)
        mark_running(tables, g.job);
    }
    start_host_watch(&watch, list);
  }

  void apply(const step& s) {
    switch (s.what) {
      case change::NONE:
        break;
      case change::WRITE_IN_PLACE: {
        std::ofstream(list, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
            << s.text;
        date(list);
        break;
      }
      case change::RENAME_OVER: {
        // Another file of the same size and time: only its identity differs.
        const std::string other = list + ".new";
        std::ofstream(other, std::ios::binary) << s.text;
        std::error_code none;
        const fs::file_time_type was = fs::last_write_time(list, none);
        if (none)
          date(other);
        else
          fs::last_write_time(other, was);
        fs::rename(other, list);
        break;
      }
      case change::REMOVE:
        fs::remove(list);
        break;
    }
  }

  std::string look(double now) {
    testing::internal::CaptureStdout();
    {
      std::unique_lock<std::mutex> lock(tables.table_lock);
      check_host_list(tables, &watch, lock, now);
    }
    std::string told = testing::internal::GetCapturedStdout();
    told = std::regex_replace(told, std::regex("\r"), "");
    told = std::regex_replace(
        told, std::regex(" at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4} "),
        " at T ");
    size_t at;
    while ((at = told.find(list)) != std::string::npos)
      told.replace(at, list.size(), "LIST");
    return told;
  }

  std::string places() const {
    std::string out;
    for (const host_entry& place : tables.places) {
      out += (out.empty() ? "" : " ") + place.name + (place.added ? "+" : "") +
             (place.drained_at >= 0 ? "-" : "");
      if (place.job >= 0)
        out += "=" + std::to_string(place.job);
    }
    return out;
  }

  std::string jobs() const {
    std::string out;
    for (const job_entry& job : tables.jobs)
      out += job.state == job_state::JOB_WAITING ? 'W'
             : job.state == job_state::JOB_READY ? 'Y'
                                                 : 'R';
    return out;
  }
};

std::string added(const std::string& name) {
  return "Host " + name + " was added to the run at T \n";
}
std::string drained(const std::string& name) {
  return "Host " + name + " was drained from the run at T \n";
}
const std::string UNREADABLE =
    "*** ERROR in run() - unable to read LIST; the hosts stay as they are \n";
const std::string READ_AGAIN = "Host list LIST can be read again at T \n";

TEST(HostWatch, EachChangeOfTheListGivesItsPlacesDrainsAndLines) {
  using c = change;
  const watch_case cases[] = {
      {"grown, once it has stood still half a second since its last change",
       "a\nb\n",
       MAX_HOSTS,
       {},
       {
           {c::NONE, "", 1, "", "a b", ""},
           {c::WRITE_IN_PLACE, "a\nb\na\nc\n", 10, "", "a b", ""},
           {c::NONE, "", 10.4, "", "a b", ""},
           {c::WRITE_IN_PLACE, "a\nb\na\nd\n", 10.45, "", "a b", ""},
           {c::NONE, "", 10.9, "", "a b", ""},
           {c::NONE, "", 10.95, added("a") + added("d"), "a b a+ d+", ""},
           {c::NONE, "", 20, "", "a b a+ d+", ""},
       }},
      {"shrunk: the free places first, then the one whose job came last",
       "a\na\na\na\nb\n",
       MAX_HOSTS,
       {{1, 2, true}, {0, 0, false}},
       {
           {c::WRITE_IN_PLACE, "a\nb\n", 1, "", "a=0 a a=1 a b", "YR"},
           // Job 0, given its place and not started, waits for another.
           {c::NONE, "", 1.5, drained("a") + drained("a") + drained("a"), "a- a- a=1 a- b", "WR"},
           // A drained place never comes back: a new one is added.
           {c::WRITE_IN_PLACE, "a\na\nb\n", 2, "", "a- a- a=1 a- b", "WR"},
           {c::NONE, "", 2.5, added("a"), "a- a- a=1 a- b a+", "WR"},
           // A running job keeps its drained place to its end.
           {c::WRITE_IN_PLACE, "b\n", 3, "", "a- a- a=1 a- b a+", "WR"},
           {c::NONE, "", 3.5, drained("a") + drained("a"), "a- a- a-=1 a- b a+-", "WR"},
       }},
      {"shrunk with every place free: the latest go",
       "a\na\na\n",
       MAX_HOSTS,
       {},
       {
           {c::WRITE_IN_PLACE, "a\na\n", 1, "", "a a a", ""},
           {c::NONE, "", 1.5, drained("a"), "a a a-", ""},
       }},
      {"shrunk: job 0's place is kept over a free one before it",
       "a\na\n",
       MAX_HOSTS,
       {{0, 1, true}},
       {
           {c::WRITE_IN_PLACE, "a\n", 1, "", "a a=0", "R"},
           {c::NONE, "", 1.5, drained("a"), "a- a=0", "R"},
       }},
      {"renamed over by a file of the same size and time",
       "a\nb\n",
       MAX_HOSTS,
       {{0, 1, true}},
       {
           {c::RENAME_OVER, "a\nc\n", 1, "", "a b=0", "R"},
           {c::NONE, "", 1.5, drained("b") + added("c"), "a b-=0 c+", "R"},
       }},
      {"written in place to the same size",
       "a\nb\n",
       MAX_HOSTS,
       {},
       {
           {c::WRITE_IN_PLACE, "b\nb\n", 1, "", "a b", ""},
           {c::NONE, "", 1.5, drained("a") + added("b"), "a- b b+", ""},
       }},
      {"removed and restored, twice",
       "a\n",
       MAX_HOSTS,
       {},
       {
           {c::REMOVE, "", 1, UNREADABLE, "a", ""},
           {c::NONE, "", 2, "", "a", ""},
           {c::RENAME_OVER, "a\nb\n", 3, "", "a", ""},
           {c::NONE, "", 3.5, READ_AGAIN + added("b"), "a b+", ""},
           {c::REMOVE, "", 4, UNREADABLE, "a b+", ""},
           {c::NONE, "", 5, "", "a b+", ""},
           {c::RENAME_OVER, "a\n", 6, "", "a b+", ""},
           {c::NONE, "", 6.5, READ_AGAIN + drained("b"), "a b+-", ""},
       }},
      {"names not allowed, told once, counting to the place limit",
       "a\n-bad\n",
       4,
       {},
       {
           {c::WRITE_IN_PLACE, "a\n-bad\nb\n-worse\n", 1, "", "a -bad", ""},
           {c::NONE, "", 1.5,
            "*** ERROR in run() - host name -worse is not allowed \n" + added("b"), "a -bad b+",
            ""},
           {c::WRITE_IN_PLACE, "-worse\nb\nc\nd\ne\n", 2, "", "a -bad b+", ""},
           {c::NONE, "", 2.5,
            "*** ERROR in run() - more than 4 hosts: host e and those after it are not used \n" +
                drained("a") + added("c") + added("d"),
            "a- -bad b+ c+ d+", ""},
           // Cut at the same name again: not told again.
           {c::WRITE_IN_PLACE, "-worse\nb\nc\nd\ne\nf\n", 3, "", "a- -bad b+ c+ d+", ""},
           {c::NONE, "", 3.5, "", "a- -bad b+ c+ d+", ""},
       }},
  };
  for (const watch_case& wc : cases) {
    SCOPED_TRACE(wc.what);
    watched_run run;
    ASSERT_FALSE(run.folder.empty());
    run.make(wc);
    for (const step& s : wc.steps) {
      SCOPED_TRACE("at " + std::to_string(s.at));
      run.apply(s);
      EXPECT_EQ(run.look(s.at), s.told);
      EXPECT_EQ(run.places(), s.places);
      EXPECT_EQ(run.jobs(), s.jobs);
    }
  }
}

}  // namespace
