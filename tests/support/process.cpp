/*
 * Runs the built redisc-cli as a forked child. In the child, start_cli changes into the working
 * folder, may remove it, points stdin, stdout and stderr at /dev/null, files or /dev/full, and
 * then execs the program. wait_for reaps the child and turns its status into one number.
 * wait_for_file polls a path's size until it reaches a minimum or a time limit passes.
 * make_sparse_cd_image makes a large image that takes little disk space.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/sector.h"
#include "support/fixtures.h"

namespace redisc::test {

// Both values are preprocessor macros fixed when the tests are compiled.
std::string cli_path() { return REDISC_CLI_PATH; }
bool cli_sanitized() { return REDISC_CLI_SANITIZED != 0; }

Child start_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd, bool remove_cwd,
                Stdout stdout_to, const std::vector<std::string>& under) {
    Child child;
    // The folder is removed before the program starts, so with remove_cwd the logs go into its
    // parent.
    const std::filesystem::path logs = remove_cwd ? cwd.parent_path() : cwd;
    child.out = logs / "cli.out";
    child.err = logs / "cli.err";
    // The wrapper's words come first, so argv[0] is the wrapper. execv does no PATH search, so it
    // must be given as a path.
    std::vector<std::string> argv_text = under;
    argv_text.push_back(cli_path());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    child.pid = ::fork();
    if (child.pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Each setup step that fails exits with its own status (120 to 123), so a test can tell
        // from wait_for which step failed.
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        if (remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(123);
        int in = ::open("/dev/null", O_RDONLY);
        int out = stdout_to == Stdout::Full ? ::open("/dev/full", O_WRONLY)
                                            : ::open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(121);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Descriptor 1 is first pointed at the file and then closed, so the program starts with no
        // stdout at all.
        if (stdout_to == Stdout::Closed) ::close(1);
        ::execv(argv[0], argv.data());
        ::_exit(122);
    }
    return child;
}

int wait_for(const Child& child) {
    int status = 0;
    // Calls waitpid again while it fails, for example when a signal interrupts it, until it
    // reports the child.
    while (::waitpid(child.pid, &status, 0) < 0) {
    }
    // As shells report it: a child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool wait_for_file(const std::filesystem::path& path, std::uintmax_t min_size, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        // On an error file_size returns the largest uintmax_t, which passes the size test, so `ec`
        // must also be checked.
        if (std::filesystem::file_size(path, ec) >= min_size && !ec) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void make_sparse_cd_image(const std::filesystem::path& image, std::uint64_t bytes) {
    // Only the first 20 sectors hold data. The recorded volume size is bytes / kSectorSize,
    // rounded down, and resize_file extends the file to `bytes` with a hole.
    make_plain_iso(image, 20, static_cast<std::uint32_t>(bytes / kSectorSize));
    std::filesystem::resize_file(image, bytes);
}

}  // namespace redisc::test
