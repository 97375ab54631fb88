// The time text of messages: "Www Mmm DD HH:MM:SS YYYY", 24 characters, with
// English names whatever the locale.
#pragma once

#include <string>

#include "platform/clock.h"

std::string format_time_text(const local_time& t);
// The current local time. Each caller gets its own copy.
std::string time_text();
