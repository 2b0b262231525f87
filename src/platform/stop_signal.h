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

// Stops the process at a known point for the tests of stopped and killed
// runs: until a signal continues it (SIGSTOP); on Windows, which has no such
// state, until a stop is asked.
void stop_self();

}  // namespace redisc
