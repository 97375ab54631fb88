#include "master/assignment.h"

#include <algorithm>
#include <climits>
#include <set>

namespace {

// The place for a waiting job that failed on some name: the first free one of a
// name that it has not failed on. While such a name has a valid place it waits
// for it; only when every valid place is of a name it failed on does it take the
// first free one. -1: none now.
int place_for_marked(const run_tables& tables, int job_index) {
  const job_entry& job = tables.jobs[job_index];
  auto failed = [&job](int name_id) {
    return std::binary_search(job.failed_names.begin(), job.failed_names.end(), name_id);
  };
  int valid_elsewhere = tables.index.valid_places;
  for (int name_id : job.failed_names)
    valid_elsewhere -= tables.names[name_id].valid_places;
  const std::set<int>& free =
      job.mode == job_mode::MODE_CLASSIC ? tables.index.classic_free : tables.index.free_places;
  int any_free = -1;
  for (int h : free) {
    if (!failed(tables.places[h].name_id))
      return h;
    if (any_free < 0)
      any_free = h;
  }
  return valid_elsewhere > 0 ? -1 : any_free;
}

constexpr int NO_JOB = INT_MAX;

}  // namespace

// A job that finds no place in a pass finds none later in it, since places only
// go: so each step gives a place to the first job that can take one.
pass_result assignment_pass(run_tables& tables) {
  pass_result pass;
  dispatch_index& index = tables.index;
  std::set<int> stuck_marked;  // jobs that failed on some name and found no place
  for (;;) {
    const int first_new = !index.free_places.empty() && !index.waiting_new.empty()
                              ? *index.waiting_new.begin()
                              : NO_JOB;
    const int first_classic = !index.classic_free.empty() && !index.waiting_classic.empty()
                                  ? *index.waiting_classic.begin()
                                  : NO_JOB;
    int job = std::min(first_new, first_classic);
    int place = job == NO_JOB      ? -1
                : job == first_new ? *index.free_places.begin()
                                   : *index.classic_free.begin();
    for (int marked : index.waiting_marked) {
      if (marked > job)
        break;
      if (stuck_marked.count(marked))
        continue;
      const int h = place_for_marked(tables, marked);
      if (h >= 0) {
        job = marked;
        place = h;
        break;
      }
      stuck_marked.insert(marked);
    }
    if (job == NO_JOB)
      break;
    give_place(tables, job, place);
    pass.gave_any = true;
  }
  pass.left_waiting = static_cast<int>(index.waiting_new.size() + index.waiting_classic.size() +
                                       index.waiting_marked.size());
  pass.all_done = index.done == job_count(tables);
  return pass;
}
