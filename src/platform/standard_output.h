// The console's stream, shared by the console's common part and the part that
// prepares it on each system.
#pragma once

#include "platform/output_buffer.h"

// Standard output, unbuffered: one write per message.
output_buffer& standard_output();
