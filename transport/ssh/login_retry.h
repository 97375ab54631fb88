// A start of ssh that the server closed before the login is no fault of the host:
// sshd drops connections past MaxStartups (behind a jump host, that host's limit
// for all of them), and the next try usually gets in. The adapters start ssh again,
// up to LOGIN_RETRIES times, after a short random pause, while the failed starts
// and their pauses stay within the connect time-out; only then is the host blamed.
//
// Only a start of which the host's side never answered (no pid marker, no byte of
// a download) is tried again: nothing of the command ran. ssh reads its standard input
// only once the session is open, so none of it was taken either.
#pragma once

#include <string_view>

#include "ssh/ssh_options.h"

constexpr int LOGIN_RETRIES = 3;

struct login_retries {
  int left = LOGIN_RETRIES;
  double budget = 5;  // seconds: ConnectTimeout
  double used = 0;    // by the failed starts and the pauses so far
  unsigned seed = 1;  // for the pauses
};

login_retries retries_for(const ssh_settings& settings);

// After a start that took SECONDS and ended with STATUS, SSH_STDERR held, the host's
// side having ANSWERED or not: true when ssh is to be started again, after the pause
// that this has waited. False also once a stop signal came.
bool retry_after_pause(login_retries* retries, int status, bool answered,
                       std::string_view ssh_stderr, double seconds);
