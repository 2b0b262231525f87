#include "cli/cli.h"
#include "cli/console_view.h"

int main(int argc, char** argv) {
    redisc::install_stop_signals();
    return redisc::run_cli(argc, argv);
}
