#include "support/cli_run.h"

#include <cstdio>

#include "cli/cli.h"

namespace redisc::test {

namespace {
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
    const int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err, in);
    std::fclose(in);
    return {status, slurp(out), slurp(err)};
}

}  // namespace redisc::test
