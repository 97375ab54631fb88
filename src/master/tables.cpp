/*
 * Keeps the jobs, places and host names of a run, and an index of sets and counters that must
 * change with them. A job is appended as waiting, gets a place and is ready, is marked running,
 * and gives the place back as done or waiting again. Place changes go through change_place and
 * classic jobs through count_classic, which keep the free sets and counts true. stop_run is the
 * one function here that takes the table lock itself.
 */
#include "master/tables.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/command_record.h"
#include "platform/file_io.h"

// The command record's bound counts on it.
static_assert(RECORD_PLACES >= LARGEST_MAX_HOSTS, "a record has a slot for every place");

namespace {

// A failed name outweighs the mode. The set is chosen when the job is inserted, and
// note_failed_name does not move a waiting job, so the name has to be noted before the job goes
// back to waiting for it to count here.
std::set<int>& waiting_set(run_tables& tables, const job_entry& job) {
  dispatch_index& index = tables.index;
  if (!job.failed_names.empty())
    return index.waiting_marked;
  return job.mode == job_mode::MODE_CLASSIC ? index.waiting_classic : index.waiting_new;
}

// Erasing from all three is harmless where the job is absent, and stays right even if its failed
// names changed after it was inserted.
void forget_waiting(run_tables& tables, int job_index) {
  dispatch_index& index = tables.index;
  index.waiting_new.erase(job_index);
  index.waiting_classic.erase(job_index);
  index.waiting_marked.erase(job_index);
}

// A free place is one a classic job may take only while no classic job is on its
// name.
void add_free(run_tables& tables, int place_index) {
  const host_entry& place = tables.places[place_index];
  tables.index.free_places.insert(place_index);
  if (tables.names[place.name_id].classic_placed == 0)
    tables.index.classic_free.insert(place_index);
}

void remove_free(run_tables& tables, int place_index) {
  tables.index.free_places.erase(place_index);
  tables.index.classic_free.erase(place_index);
}

// Every change of a place's state or drain goes through here: the index follows
// what the place was and what it is now.
template <typename Change>
void change_place(run_tables& tables, int place_index, Change change) {
  // Comparing before and after makes a repeated change harmless: setting a free place free again
  // touches neither the sets nor the counts. Draining a free place takes it out of the free sets.
  host_entry& place = tables.places[place_index];
  const bool was_valid = place_in_use(place);
  const bool was_free = was_valid && place.state == host_state::HOST_FREE;
  change(place);
  const bool valid = place_in_use(place);
  const bool free = valid && place.state == host_state::HOST_FREE;
  if (was_free && !free)
    remove_free(tables, place_index);
  if (!was_free && free)
    add_free(tables, place_index);
  // This is 1, 0 or -1, applied to the name and to the whole run alike, so the run's count stays
  // the sum over the names.
  const int counted = (valid ? 1 : 0) - (was_valid ? 1 : 0);
  tables.names[place.name_id].valid_places += counted;
  tables.index.valid_places += counted;
}

void set_place_state(run_tables& tables, int place_index, host_state now) {
  change_place(tables, place_index, [now](host_entry& place) { place.state = now; });
}

// A classic job came onto the name or left it: its free places are open to
// classic jobs exactly while none is on it.
void count_classic(run_tables& tables, int name_id, int change) {
  host_name_entry& name = tables.names[name_id];
  const bool was_open = name.classic_placed == 0;
  name.classic_placed += change;
  const bool open = name.classic_placed == 0;
  // Only a step between none and some matters: a second classic job on the name, 1 to 2, changes
  // nothing for its places.
  if (was_open == open)
    return;
  // Busy and drained places are skipped because they are in neither free set; add_free looks at
  // the name's count when one becomes free.
  for (int place : name.places) {
    if (tables.places[place].state != host_state::HOST_FREE || !place_in_use(tables.places[place]))
      continue;
    if (open)
      tables.index.classic_free.insert(place);
    else
      tables.index.classic_free.erase(place);
  }
}

// A job that ends without completing may be the one the run halts after.
void count_done(run_tables& tables, const job_entry& job) {
  ++tables.index.done;
  if (job.outcome == job_outcome::COMPLETED)
    return;
  ++tables.index.failed;
  // With halt_after at 3 the third job that ends without completing stops the run; 0 turns this
  // off. A cause already set is kept.
  if (tables.halt_after > 0 && tables.index.failed >= tables.halt_after &&
      tables.stop == stop_cause::NONE)
    tables.stop = stop_cause::HALT;
}

// A place of the name at the end of the places, whatever their number.
int new_place(run_tables& tables, const std::string& name, host_state state) {
  // A name's id is its position in names. A name seen before gets a further place under the same
  // id, which is how one host holds several jobs.
  auto found = tables.name_ids.find(name);
  int name_id;
  if (found != tables.name_ids.end()) {
    name_id = found->second;
  } else {
    name_id = static_cast<int>(tables.names.size());
    tables.name_ids.emplace(name, name_id);
    host_name_entry entry;
    entry.name = name;
    tables.names.push_back(entry);
  }
  const int index = host_count(tables);
  host_entry place;
  place.name = name;
  place.name_id = name_id;
  // The place starts as invalid so that making it free below is a real change, which change_place
  // then enters in the free sets.
  place.state = host_state::HOST_INVALID;
  tables.places.push_back(place);
  tables.names[name_id].places.push_back(index);
  set_place_state(tables, index, state == host_state::HOST_INVALID ? state : host_state::HOST_FREE);
  return index;
}

}  // namespace

int append_host(run_tables& tables, const std::string& name, host_state state) {
  if (host_count(tables) >= tables.max_places)
    return -1;
  return new_place(tables, name, state);
}

// Unlike append_host this does not test max_places, so it has no failure result.
int add_place(run_tables& tables, const std::string& name) {
  const int index = new_place(tables, name, host_state::HOST_FREE);
  tables.places[index].added = true;
  return index;
}

void drain_place(run_tables& tables, int place_index) {
  change_place(tables, place_index, [](host_entry& place) {
    // Only the first call sets the time. The state is left alone, so a busy place keeps its job.
    if (place.drained_at < 0)
      place.drained_at = unix_time_now();
  });
}

int append_job(run_tables& tables, const job_entry& job) {
  if (job_count(tables) >= tables.max_jobs)
    return -1;
  const int index = job_count(tables);
  tables.jobs.push_back(job);
  // Taken after push_back, which may move the whole vector. The index returned stays good where a
  // reference would not.
  job_entry& added = tables.jobs.back();
  tables.output_keys.insert(file_name_key(added.output_name));
  for (const std::string* name : {&added.exe_name, &added.input_name, &added.output_name})
    tables.file_keys.insert(file_name_key(*name));
  // The caller's state and place are overwritten, but its mode and failed names are kept and
  // decide the waiting set.
  added.state = job_state::JOB_WAITING;
  added.host_index = -1;
  waiting_set(tables, added).insert(index);
  return index;
}

const std::string& host_name_of(const run_tables& tables, const job_entry& job) {
  // Being static, the empty string outlives the call, so a reference to it can be returned for a
  // job without a place.
  static const std::string none;
  return job.host_index >= 0 ? tables.places[job.host_index].name : none;
}

// The job must be waiting and the place free; neither is checked here.
void give_place(run_tables& tables, int job_index, int host_index) {
  job_entry& job = tables.jobs[job_index];
  host_entry& place = tables.places[host_index];
  forget_waiting(tables, job_index);
  set_place_state(tables, host_index, host_state::HOST_BUSY);
  place.job = job_index;
  // The counter only grows, so of two places the one with the larger number was given later.
  place.given = ++tables.index.gives;
  job.host_index = host_index;
  job.state = job_state::JOB_READY;
  tables.index.ready.insert(job_index);
  ++tables.index.placed;
  if (job.mode == job_mode::MODE_CLASSIC)
    count_classic(tables, place.name_id, +1);
}

void mark_running(run_tables& tables, int job_index) {
  tables.index.ready.erase(job_index);
  tables.jobs[job_index].state = job_state::JOB_RUNNING;
}

// For a job that ends without holding a place. It raises done but not failed, so it cannot bring
// on a halt; a job with a place ends through take_place_back instead.
void mark_done(run_tables& tables, int job_index) {
  forget_waiting(tables, job_index);
  tables.jobs[job_index].state = job_state::JOB_DONE;
  ++tables.index.done;
}

// The job must hold a place, since its host_index is used unchecked. When it ends as done, its
// outcome must be set before the call, because count_done reads it.
void take_place_back(run_tables& tables, int job_index, job_state job_now, host_state place_now) {
  job_entry& job = tables.jobs[job_index];
  const int place_index = job.host_index;
  host_entry& place = tables.places[place_index];
  tables.index.ready.erase(job_index);
  --tables.index.placed;
  // Both links are cut before the name may be invalidated below, so that the walk over the name's
  // places finds no job here.
  place.job = -1;
  job.host_index = -1;
  job.state = job_now;
  if (job.mode == job_mode::MODE_CLASSIC)
    count_classic(tables, place.name_id, -1);
  if (job_now == job_state::JOB_DONE)
    count_done(tables, job);
  else
    waiting_set(tables, job).insert(job_index);
  if (place_now == host_state::HOST_INVALID)
    invalidate_host_name(tables, place.name);
  else if (place.state != host_state::HOST_INVALID)
    set_place_state(tables, place_index, place_now);
}

void note_failed_name(run_tables& tables, int job_index, const std::string& name) {
  auto found = tables.name_ids.find(name);
  if (found == tables.name_ids.end())
    return;
  std::vector<int>& failed = tables.jobs[job_index].failed_names;
  // Keeps the ids sorted and without duplicates: 4 added to 2, 5 gives 2, 4, 5, and adding 5 again
  // changes nothing.
  auto at = std::lower_bound(failed.begin(), failed.end(), found->second);
  if (at == failed.end() || *at != found->second)
    failed.insert(at, found->second);
}

bool classic_job_on(const run_tables& tables, int name_id, int except) {
  int others = tables.names[name_id].classic_placed;
  // The job asked about does not count against itself: if it is the only classic job on the name
  // the answer is false. A negative except leaves no job out.
  if (except >= 0) {
    const job_entry& job = tables.jobs[except];
    if (job.mode == job_mode::MODE_CLASSIC && job.host_index >= 0 &&
        tables.places[job.host_index].name_id == name_id)
      --others;
  }
  return others > 0;
}

void invalidate_host_name(run_tables& tables, const std::string& name) {
  auto found = tables.name_ids.find(name);
  if (found == tables.name_ids.end())
    return;
  // A copy: taking a job's place back changes the places' states, not this list.
  const std::vector<int> places = tables.names[found->second].places;
  // All places become invalid before any job is taken back. Otherwise take_place_back would make a
  // ready job's place free again. Places already invalid keep their first dropped_at.
  for (int h : places) {
    host_entry& place = tables.places[h];
    if (place.state == host_state::HOST_INVALID)
      continue;
    set_place_state(tables, h, host_state::HOST_INVALID);
    place.dropped_at = unix_time_now();
  }
  for (int h : places) {
    const int j = tables.places[h].job;
    if (j < 0)
      continue;
    const job_entry& job = tables.jobs[j];
    // A ready job simply goes back to waiting. A running one is only told to end through its flag,
    // and holds its place until take_place_back is called for it.
    if (job.state == job_state::JOB_READY)
      take_place_back(tables, j, job_state::JOB_WAITING,
                      host_state::HOST_FREE);  // the place stays invalid
    else if (job.state == job_state::JOB_RUNNING && job.end_now)
      job.end_now->store(true);
  }
}

void stop_run(run_tables& tables, stop_cause cause, int signal) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  // A stop by the operator wins over a fault: the run then ends as stopped.
  if (tables.stop == stop_cause::NONE ||
      (cause == stop_cause::SIGNAL && tables.stop != stop_cause::SIGNAL)) {
    tables.stop = cause;
    tables.stop_signal = signal;
  }
  // The change is counted and the waiting threads are woken even when an earlier cause was kept.
  ++tables.updates;
  tables.table_changed.notify_all();
}
