#include "platform/stop_signal.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/output_file.h"

namespace redisc {

namespace {
std::atomic<int> g_stop_signal{0};

// The system calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    int none = 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (g_stop_signal.compare_exchange_strong(none, signal)) return TRUE;
        // A second Ctrl-C ends the program at once.
        remove_unfinished_outputs();
        ExitProcess(static_cast<UINT>(128 + g_stop_signal.load()));
    }
    // Closing the console, logging off or shutting down ends the process as
    // soon as this returns: the unfinished outputs go first. They are open
    // for removal, so they vanish once the process's handles close.
    g_stop_signal.compare_exchange_strong(none, signal);
    remove_unfinished_outputs();
    ExitProcess(static_cast<UINT>(128 + g_stop_signal.load()));
}
}  // namespace

void install_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int stop_signal() { return g_stop_signal.load(); }

void stop_self() {
    while (g_stop_signal.load() == 0) Sleep(10);
}

}  // namespace redisc
