#include "master/run_log.h"

#include <gtest/gtest.h>

namespace {

TEST(RunLog, LinesForEveryOutcome) {
  EXPECT_EQ(
      run_log_header(),
      "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_mtime\n");

  job_entry never;
  never.output_name = "c.out";
  EXPECT_EQ(run_log_line(3, never), "3\tc.out\t\t\t\t0\t\tnot run\t\t\n");

  job_entry done;
  done.output_name = "a.out";
  done.last_host = "node2";
  done.first_command_at = 1766400000.1234;
  done.ended_at = 1766400002.5;
  done.hosts_tried = 2;
  done.has_result = true;
  done.last_result = 0;
  done.outcome = job_outcome::COMPLETED;
  done.output_stamp.bytes = 42;
  done.output_stamp.written_ns = 1766400002499999999;
  EXPECT_EQ(run_log_line(1, done),
            "1\ta.out\tnode2\t1766400000.123\t2.377\t2\t0\tcompleted\t42\t1766400002499999999\n");

  job_entry limited = done;
  limited.last_result = 143;
  limited.outcome = job_outcome::TIMED_OUT;
  EXPECT_EQ(run_log_line(2, limited),
            "2\ta.out\tnode2\t1766400000.123\t2.377\t2\t143\ttimed out\t\t\n");

  job_entry failed = done;
  failed.last_result = 3;
  failed.outcome = job_outcome::FAILED;
  EXPECT_EQ(run_log_line(4, failed), "4\ta.out\tnode2\t1766400000.123\t2.377\t2\t3\tfailed\t\t\n");
}

TEST(RunLog, NamesAreEscapedAsOnTheConsole) {
  job_entry job;
  job.output_name = "o\xe2\x80\xaeut";  // a right-to-left override
  job.last_host =
      "n\xc2\x9b"
      "2J";
  EXPECT_EQ(run_log_line(1, job), "1\to\\xe2\\x80\\xaeut\tn\\xc2\\x9b2J\t\t\t0\t\tnot run\t\t\n");
}

}  // namespace
