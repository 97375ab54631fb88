// Windows' OpenSSH opens a connection per command and shares none; its adapters
// are not what runs thousands of places at once. No slot is taken: a start that
// sshd drops before the login is still tried again (login_retry.h).
#include "ssh/opening.h"

int take_opening_slot(const std::string&, const std::string&, int, double) {
  return -1;
}

std::string opening_destination(const ssh_settings&, const std::string& host) {
  return "name " + host;
}

void release_opening_slot(int) {}

opening_claim begin_opening(const ssh_settings&, const std::string&) {
  return opening_claim{};
}

// Nothing is shared (ssh_options-win32.cpp), so nothing is opened ahead.
int open_shared_connection(opening_claim*, const ssh_settings&, const std::string&, held_stderr*,
                           double*) {
  return 0;
}

void hand_over_opening(const opening_claim&, const ssh_settings&, const std::string&, long) {}

void end_opening(const opening_claim& claim) {
  claim.state->store(opening_claim::LET_GO);
}
