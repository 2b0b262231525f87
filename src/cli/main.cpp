#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/cli.h"
#include "cli/console_view.h"

namespace {
// A closed standard stream would hand its number to the first file opened,
// and answers meant for the stream would be written into that file. A closed
// one is taken by /dev/null opened for reading only: reads end at once,
// writes fail, and the run reports the failed writes.
void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}
}  // namespace

int main(int argc, char** argv) {
    hold_standard_streams();
    redisc::install_stop_signals();
    return redisc::run_cli(argc, argv);
}
