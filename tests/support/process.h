// The real redisc-cli run as a child process, for what only a process shows:
// its exit status, signals, and the files it leaves when it is stopped or killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace redisc::test {

// The built redisc-cli, and whether it was built with the sanitizers.
std::string cli_path();
bool cli_sanitized();

struct Child {
    pid_t pid = -1;
    std::filesystem::path out;  // its stdout and stderr, captured to files
    std::filesystem::path err;
};

// Where the child's standard output goes: a file, a device that is always
// full, or nowhere (the descriptor closed).
enum class Stdout { File, Full, Closed };

// Starts redisc-cli with `args` in `cwd`, stdin from /dev/null. With
// `remove_cwd` the folder is removed after the child entered it, before the
// program starts, and its output goes beside the folder. `under`: a program
// (with its arguments) that runs redisc-cli, such as timeout; the child is then it.
Child start_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd, bool remove_cwd = false,
                Stdout stdout_to = Stdout::File, const std::vector<std::string>& under = {});
// Waits for the child; its exit status, or 128 + the signal that ended it.
int wait_for(const Child& child);
// Polls until `path` exists with at least `min_size` bytes; false after `limit`.
bool wait_for_file(const std::filesystem::path& path, std::uintmax_t min_size,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// Makes a sparse image of `bytes` with the PS2 CD marks, a volume size that
// matches, and data only in its first sectors: large to convert, cheap to make.
void make_sparse_cd_image(const std::filesystem::path& image, std::uint64_t bytes);

}  // namespace redisc::test
