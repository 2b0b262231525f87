// A stop asked from outside: Ctrl-C and SIGTERM on POSIX; Ctrl-C, Ctrl-Break,
// closing the console, logging off and shutting down on Windows. The first
// asks the running command to stop: it unwinds, removing its unfinished
// output, and the program exits with 128 + the signal. A second ends the
// program at once, still leaving no unfinished output behind.
#pragma once

namespace redisc {

void install_stop_signals();
// The signal that asked to stop (SIGINT for Ctrl-C and Ctrl-Break, SIGTERM
// for the others on Windows), or 0.
int stop_signal();

// Stops the process until a signal continues it (SIGSTOP), for the tests of
// killed runs; Windows has no such state and carries on.
void stop_self();

}  // namespace redisc
