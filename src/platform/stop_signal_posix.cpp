#include "platform/stop_signal.h"

#include <unistd.h>

#include <csignal>

#include "platform/output_file.h"

namespace redisc {

namespace {
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal) {
    if (g_stop_signal == 0) {
        g_stop_signal = signal;
        return;
    }
    // A second stop (a second Ctrl-C, or `timeout`, which signals the child
    // and then its group) ends the program at once, as a terminal user
    // expects, and still leaves no unfinished output behind.
    redisc::remove_unfinished_outputs();
    ::_exit(128 + g_stop_signal);
}
}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Each handler runs with both signals held: a stop arriving during the
    // first one's handler waits for it.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return g_stop_signal; }

void stop_self() { ::raise(SIGSTOP); }

}  // namespace redisc
