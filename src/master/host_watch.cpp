#include "master/host_watch.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "common/names.h"
#include "common/shown.h"
#include "common/time_text.h"
#include "master/host_list.h"
#include "platform/console.h"
#include "platform/word_reader.h"

namespace {

// A list being written is read only once it has stood this long unchanged.
constexpr double SETTLE_SECONDS = 0.5;

bool look_at(const std::string& path, file_stamp* stamp, file_identity* identity) {
  return stamp_of(path, stamp) && identity_of(path, identity);
}

bool same_look(const host_watch& watch, const file_stamp& stamp, const file_identity& identity) {
  return watch.stamp.bytes == stamp.bytes && watch.stamp.written_ns == stamp.written_ns &&
         watch.identity == identity;
}

// What the places are to be, as a list read up to the place limit gives it.
struct listed_hosts {
  std::vector<std::string> names;              // allowed ones, in the order of their first line
  std::unordered_map<std::string, int> lines;  // of each of them
  std::unordered_set<std::size_t> refused;     // hashes of the names not allowed
  std::string told;                            // the console's lines of the reading
  std::string cut_at;                          // the word past the limit; "": none
};

// Reads the list as set-up does; the names not allowed that the last list did
// not hold are told. False when it cannot be opened or read.
bool read_host_list(const host_watch& watch, int max_places, listed_hosts* listed) {
  word_reader reader;
  reader.fd = open_for_reading(watch.path);
  if (reader.fd < 0)
    return false;
  host_list_reader list;
  list.reader = &reader;
  list.max_places = max_places;
  const std::hash<std::string> hash;
  std::string name;
  for (host_word word;
       (word = next_host_word(list, &name)) != host_word::END && word != host_word::READ_ERROR;) {
    if (word == host_word::PAST_LIMIT) {
      listed->cut_at = name;
      if (name != watch.cut_at)
        listed->told += past_limit_line(max_places, name);
    } else if (word == host_word::NOT_ALLOWED) {
      const std::size_t key = hash(name);
      if (listed->refused.insert(key).second && !watch.refused.count(key))
        listed->told += not_allowed_line(name);
    } else if (listed->lines[name]++ == 0) {
      listed->names.push_back(name);
    }
  }
  close_descriptor(reader.fd);
  return !list.read_error;
}

// The places of a name that the run still holds: all but the drained ones.
std::vector<int> held_places(const run_tables& tables, int name_id) {
  std::vector<int> held;
  for (int h : tables.names[name_id].places) {
    if (tables.places[h].drained_at < 0)
      held.push_back(h);
  }
  return held;
}

// Which of the held places go first: those without a job (the latest in the
// list first), then those whose job was given last.
void order_for_draining(const run_tables& tables, std::vector<int>* held) {
  std::sort(held->begin(), held->end(), [&tables](int a, int b) {
    const host_entry& x = tables.places[a];
    const host_entry& y = tables.places[b];
    const bool x_idle = x.job < 0, y_idle = y.job < 0;
    if (x_idle != y_idle)
      return x_idle;
    if (x_idle)
      return a > b;
    return x.given > y.given;
  });
}

// Makes the places match the list; returns the console's lines. Called with
// table_lock held: its work is of the table's size, not the list's.
std::string apply_host_list(run_tables& tables, const listed_hosts& listed) {
  std::string lines;
  // Drained first, so that the places they leave make room for the new ones.
  for (size_t id = 0; id < tables.names.size(); ++id) {
    const std::string& name = tables.names[id].name;
    if (!is_allowed_host_name(name))
      continue;  // never used, whatever the list says
    std::vector<int> held = held_places(tables, static_cast<int>(id));
    auto found = listed.lines.find(name);
    const size_t want = found == listed.lines.end() ? 0 : static_cast<size_t>(found->second);
    if (held.size() <= want)
      continue;
    order_for_draining(tables, &held);
    for (size_t k = 0; k < held.size() - want; ++k) {
      const int h = held[k];
      const int job = tables.places[h].job;
      // A job given the place and not yet started waits for another.
      if (job >= 0 && tables.jobs[job].state == job_state::JOB_READY)
        take_place_back(tables, job, job_state::JOB_WAITING, host_state::HOST_FREE);
      drain_place(tables, h);
      lines += "Host " + shown(name) + " was drained from the run at " + time_text() + " \n";
    }
  }
  for (const std::string& name : listed.names) {
    auto id = tables.name_ids.find(name);
    size_t held = id == tables.name_ids.end() ? 0 : held_places(tables, id->second).size();
    for (; held < static_cast<size_t>(listed.lines.at(name)); ++held) {
      add_place(tables, name);
      lines += "Host " + shown(name) + " was added to the run at " + time_text() + " \n";
    }
  }
  return lines;
}

// Set-up's names that are not allowed, told by set-up already.
void take_setup_refused(const run_tables& tables, host_watch* watch) {
  const std::hash<std::string> hash;
  for (const host_name_entry& entry : tables.names) {
    if (!is_allowed_host_name(entry.name))
      watch->refused.insert(hash(entry.name));
  }
  watch->setup_taken = true;
}

}  // namespace

void start_host_watch(host_watch* watch, const std::string& path) {
  watch->path = path;
  watch->seen = look_at(path, &watch->stamp, &watch->identity);
}

void check_host_list(run_tables& tables, host_watch* watch, std::unique_lock<std::mutex>& lock,
                     double now) {
  if (!watch->setup_taken)
    take_setup_refused(tables, watch);
  const int max_places = tables.max_places;
  lock.unlock();
  file_stamp stamp;
  file_identity identity;
  const bool seen = look_at(watch->path, &stamp, &identity);
  listed_hosts listed;
  bool read = false;
  if (seen && !(watch->seen && same_look(*watch, stamp, identity))) {
    // Changed, or back: applied once it stands.
    watch->stamp = stamp;
    watch->identity = identity;
    watch->changed_at = now;
  } else if (seen && watch->changed_at >= 0 && now - watch->changed_at >= SETTLE_SECONDS) {
    read = read_host_list(*watch, max_places, &listed);
    if (read)
      watch->changed_at = -1;
  }
  watch->seen = seen;
  if ((!seen || (watch->changed_at >= 0 && !read && now - watch->changed_at >= SETTLE_SECONDS)) &&
      !watch->unreadable_told) {
    watch->unreadable_told = true;
    console_write("*** ERROR in run() - unable to read " + watch->path +
                  "; the hosts stay as they are \n");
  }
  if (read && watch->unreadable_told) {
    watch->unreadable_told = false;
    console_write("Host list " + watch->path + " can be read again at " + time_text() + " \n");
  }
  if (!read) {
    lock.lock();
    return;
  }
  watch->refused = std::move(listed.refused);
  watch->cut_at = listed.cut_at;
  if (!listed.told.empty())
    console_write(listed.told);
  lock.lock();
  const std::string lines = apply_host_list(tables, listed);
  if (lines.empty())
    return;
  ++tables.updates;
  lock.unlock();
  console_write(lines);
  lock.lock();
}
