// The system's limit on the processes a user may have (threads count as
// processes there), which a run at many places can reach. Windows has none.
#pragma once

enum class limit_result { ENOUGH, RAISED, TOO_LOW };

// Makes room for `needed` processes: a soft limit below it is raised, up to the
// hard limit. TOO_LOW: even the hard limit is below it, and *limit is that.
limit_result make_room_for_processes(long long needed, long long* limit);
