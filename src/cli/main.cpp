#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console_view.h"
#include "platform/native.h"

int main(int argc, char** argv) {
    redisc::prepare_standard_streams();
    redisc::install_stop_signals();
    // The arguments as UTF-8 (on Windows, from the wide command line).
    std::vector<std::string> args = redisc::utf8_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return redisc::run_cli(argc, pointers.data());
}
