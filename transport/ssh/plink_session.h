// Where plink keeps a saved session: files on Unix ($HOME/.putty/sessions/NAME, or
// as PUTTYSESSIONS, PUTTYDIR or XDG_CONFIG_HOME say), the registry on Windows
// (HKEY_CURRENT_USER\Software\SimonTatham\PuTTY\Sessions\NAME).
#pragma once

#include <string>

// The port of the saved session HOST stands for (session_name); 0 when there is
// no such session or it names none.
int saved_session_port(const std::string& host);
