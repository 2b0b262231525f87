/*
 * Runs the command line in this process with temporary files for its output, error and input, then
 * reads the output and error back as text.
 */
#include "support/cli_run.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "support/iso_tree.h"

namespace redisc::test {

namespace {
// Reads the file whole from its start, then closes it, so each stream can be read only once.
std::string slurp(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}
}  // namespace

CliResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), "redisc-cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    // The input file stays empty, so a command that reads it meets end of file at once.
    const int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err, in);
    std::fclose(in);
    return {status, slurp(out), slurp(err)};
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : text_lines(out))
        if (!line.empty()) objects.push_back(nlohmann::json::parse(line));
    return objects;
}

}  // namespace redisc::test
