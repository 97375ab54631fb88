#include "master/host_watch.h"

#include <algorithm>
#include <unordered_map>

#include "common/names.h"
#include "common/shown.h"
#include "common/time_text.h"
#include "platform/clock.h"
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

// The words of the list, with the reader set-up uses. False when it cannot be
// opened or read.
bool read_host_list(const std::string& path, std::vector<std::string>* names) {
  word_reader reader;
  reader.fd = open_for_reading(path);
  if (reader.fd < 0)
    return false;
  std::string name;
  word_result r;
  while ((r = read_word(reader, &name)) == word_result::WORD)
    names->push_back(name);
  close_descriptor(reader.fd);
  return r == word_result::END;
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
// table_lock held.
std::string apply_host_list(run_tables& tables, const std::vector<std::string>& names,
                            host_watch* watch) {
  std::string lines;
  std::unordered_map<std::string, int> wanted;
  std::vector<std::string> in_order;
  std::vector<std::string> refused;
  for (const std::string& name : names) {
    if (!is_allowed_host_name(name)) {
      if (std::find(watch->refused.begin(), watch->refused.end(), name) == watch->refused.end())
        lines += "*** ERROR in run() - host name " + shown(name) + " is not allowed \n";
      refused.push_back(name);
      continue;
    }
    if (wanted[name]++ == 0)
      in_order.push_back(name);
  }
  watch->refused = refused;

  // Drained first, so that the places they leave make room for the new ones.
  for (size_t id = 0; id < tables.names.size(); ++id) {
    const std::string& name = tables.names[id].name;
    if (!is_allowed_host_name(name))
      continue;  // never used, whatever the list says
    std::vector<int> held = held_places(tables, static_cast<int>(id));
    auto found = wanted.find(name);
    const size_t want = found == wanted.end() ? 0 : static_cast<size_t>(found->second);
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
  for (const std::string& name : in_order) {
    auto id = tables.name_ids.find(name);
    size_t held = id == tables.name_ids.end() ? 0 : held_places(tables, id->second).size();
    for (; held < static_cast<size_t>(wanted[name]); ++held) {
      if (add_place(tables, name) < 0) {
        lines += "*** ERROR in run() - more than " + std::to_string(tables.max_places) +
                 " hosts: host " + shown(name) + " and those after it are not used \n";
        return lines;
      }
      lines += "Host " + shown(name) + " was added to the run at " + time_text() + " \n";
    }
  }
  return lines;
}

}  // namespace

void start_host_watch(host_watch* watch, const std::string& path) {
  watch->path = path;
  watch->seen = look_at(path, &watch->stamp, &watch->identity);
}

void check_host_list(run_tables& tables, host_watch* watch, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  file_stamp stamp;
  file_identity identity;
  const bool seen = look_at(watch->path, &stamp, &identity);
  const double now = monotonic_now();
  std::vector<std::string> names;
  bool read = false;
  if (seen && !(watch->seen && same_look(*watch, stamp, identity))) {
    // Changed, or back: applied once it stands.
    watch->stamp = stamp;
    watch->identity = identity;
    watch->changed_at = now;
  } else if (seen && watch->changed_at >= 0 && now - watch->changed_at >= SETTLE_SECONDS) {
    read = read_host_list(watch->path, &names);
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
  lock.lock();
  if (!read)
    return;
  const std::string lines = apply_host_list(tables, names, watch);
  if (lines.empty())
    return;
  ++tables.updates;
  lock.unlock();
  console_write(lines);
  lock.lock();
}
