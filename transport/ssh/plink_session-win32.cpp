/*
 * Reads a saved session's port from the current user's registry; a missing value, one that is no
 * DWORD or one above 65535 gives 0.
 */
#include "ssh/plink_session.h"

#include <windows.h>

#include "ssh/plink.h"

int saved_session_port(const std::string& host) {
  const std::string key =
      "Software\\SimonTatham\\PuTTY\\Sessions\\" + session_registry_name(session_name(host));
  DWORD port = 0;
  DWORD size = sizeof port;
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "PortNumber", RRF_RT_REG_DWORD, nullptr, &port,
                   &size) != ERROR_SUCCESS ||
      port > 65535)
    return 0;
  return static_cast<int>(port);
}
