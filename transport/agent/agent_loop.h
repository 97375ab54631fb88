// The agent's one loop: frames from standard input, commands and files served
// side by side, frames back on standard output, until the input ends, the
// master falls silent, a stop signal comes or a frame breaks the stream. Then
// every group it started is ended (SIGTERM, SIGKILL after END_GRACE_SECONDS)
// before it returns.
#pragma once

constexpr double END_GRACE_SECONDS = 2.0;

// The agent's exit status: 0 when its input ended, 2 when it refused the master
// (a version, a lease) or the stream.
int serve_agent();
