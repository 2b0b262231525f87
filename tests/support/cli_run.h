// redisc-cli run in this process with its three streams captured, for tests
// of what the command line prints and returns.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace redisc::test {

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the command line with `args` (the program name is added).
CliResult cli(std::vector<std::string> args);

// The JSON object of each line of `out` that is not empty.
std::vector<nlohmann::json> json_lines(const std::string& out);

}  // namespace redisc::test
