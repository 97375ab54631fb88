// The master's job objects end its commands, these adapters and their ssh.exe with
// them, once the master dies (src/platform/process-win32.cpp): nothing to watch.
#include "ssh/master_watch.h"

void watch_master() {}
