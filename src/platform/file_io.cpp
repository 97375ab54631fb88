// The count of syncs that tests give the file calls, alike on every system.
#include "platform/file_io.h"

namespace {

std::pair<unsigned long long, unsigned long long> key_of(const file_identity& file) {
  return {file.device, file.index};
}

}  // namespace

// A null counts makes this a no-op, so syncing code can call it whether or not anyone is counting.
void count_sync(sync_counts* counts, const file_identity& file) {
  if (!counts)
    return;
  std::lock_guard<std::mutex> hold(counts->lock);
  ++counts->of[key_of(file)];
}

// The name is resolved at the time of the call, so a replaced file starts again from its own
// count: after two replacements the name still gives 1, while its folder gives 2.
int syncs_of(sync_counts& counts, const std::string& path) {
  file_identity file;
  if (!identity_of(path, &file))
    return 0;
  std::lock_guard<std::mutex> hold(counts.lock);
  // Looked up with find, since indexing the map would add a zero entry.
  const auto found = counts.of.find(key_of(file));
  return found == counts.of.end() ? 0 : found->second;
}

const char* link_refusal(path_links links) {
  switch (links) {
    case path_links::LINK:
      return "is a link";
    case path_links::THROUGH_LINK:
      return "is reached through a link";
    case path_links::HARD_LINKED:
      return "has more than one hard link";
    case path_links::NONE:
    case path_links::MISSING_FOLDER:
      break;
  }
  return nullptr;
}
