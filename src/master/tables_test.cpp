// The run's stop as the tables keep it: a halt comes only to a run that nothing
// stopped before, so that a stop by the operator or a fault of the master's own
// keeps its status however many jobs it fails.
#include "master/tables.h"

#include <gtest/gtest.h>

namespace {

TEST(Tables, AHaltTakesNoEarlierStopsPlace) {
  struct stop_case {
    stop_cause before;  // how the run was stopped while the job ran
    stop_cause after;   // once the job has failed
  };
  const stop_case cases[] = {
      {stop_cause::NONE, stop_cause::HALT},
      {stop_cause::SIGNAL, stop_cause::SIGNAL},
      {stop_cause::LOCAL_FAULT, stop_cause::LOCAL_FAULT},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    run_tables tables;
    append_host(tables, "h1", host_state::HOST_FREE);
    append_job(tables, job_entry{});
    tables.halt_after = 1;
    give_place(tables, 0, 0);
    mark_running(tables, 0);
    if (c.before != stop_cause::NONE)
      stop_run(tables, c.before, c.before == stop_cause::SIGNAL ? 2 : 0);
    tables.jobs[0].outcome = job_outcome::FAILED;
    tables.jobs[0].stopped = c.before != stop_cause::NONE;
    take_place_back(tables, 0, job_state::JOB_DONE, host_state::HOST_FREE);
    EXPECT_EQ(tables.stop, c.after);
    EXPECT_EQ(tables.stop_signal, c.before == stop_cause::SIGNAL ? 2 : 0);
    EXPECT_EQ(tables.index.failed, 1);
  }
}

}  // namespace
