#include "commands/output_claims.h"


#include <filesystem>

#include "commands/input_removal.h"
#include "frame/conversion_context.h"
#include "platform/fs_path.h"
#include "platform/native.h"

namespace redisc {

namespace {

// A file by what it is, not by how it is named: a second name (a link, a
// path through another folder, another case on a folder that ignores it)
// is the same file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_key(const std::string& path) {
    const std::optional<FileId> id = redisc::file_id(path);
    if (!id) return std::nullopt;
    return std::pair{id->volume, id->index};
}

}  // namespace

void OutputClaims::add_input(const std::string& input) {
    std::error_code ec;
    const std::string path = path_text(std::filesystem::absolute(fs_path(input), ec).lexically_normal());
    {
        std::lock_guard lock(mutex_);
        if (!added_.insert(path).second) return;
    }
    const InputFiles files = input_files(path);
    std::vector<std::string> stands_for = files.files;
    stands_for.push_back(path);
    if (!files.archive.empty()) stands_for.push_back(files.archive);
    std::lock_guard lock(mutex_);
    for (const std::string& file : stands_for)
        if (const auto id = file_key(file)) inputs_.emplace(*id, path);
}

std::optional<std::string> OutputClaims::claim(const std::string& output, const std::string& input) {
    std::error_code ec;
    const std::string reading = path_text(std::filesystem::absolute(fs_path(input), ec).lexically_normal());
    std::lock_guard lock(mutex_);
    // A file that is gone (an input removed once its output held it) is no
    // longer anyone's; one that is there and read by the run is kept.
    if (const auto id = file_key(output)) {
        const auto reader = inputs_.find(*id);
        if (reader != inputs_.end() && reader->second != reading)
            return output_is_run_input_text(output, reader->second);
    }
    const auto [it, added] = owners_.emplace(output, input);
    if (added || it->second == input) return std::nullopt;
    return output_claimed_text(output, it->second);
}

}  // namespace redisc
