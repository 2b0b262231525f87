// The command line front end: parses the arguments and runs each input
// through its command on a ConsoleView. Returns the process exit status:
// 0 all completed, 1 any failed, 2 usage error.
#pragma once

#include <cstdio>

namespace redisc {

int run_cli(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr, std::FILE* in = stdin);

}  // namespace redisc
