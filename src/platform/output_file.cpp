#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace redisc {

namespace {
constexpr std::string_view kPrefix = ".";
constexpr std::string_view kSuffix = ".part";
}  // namespace

std::string temporary_output_path(const std::string& final_path) {
    const PathParts parts = split_path(final_path);
    return parts.drive + parts.dir + std::string(kPrefix) + parts.name + parts.ext + std::string(kSuffix);
}

bool is_temporary_output_name(std::string_view name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - kSuffix.size()) == kSuffix;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)),
      final_path_(std::move(other.final_path_)),
      temporary_path_(std::move(other.temporary_path_)),
      error_(std::move(other.error_)),
      pending_(std::exchange(other.pending_, false)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        final_path_ = std::move(other.final_path_);
        temporary_path_ = std::move(other.temporary_path_);
        error_ = std::move(other.error_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

OutputFile OutputFile::create(const std::string& final_path) {
    OutputFile out;
    out.final_path_ = final_path;
    out.temporary_path_ = temporary_output_path(final_path);
    // A folder under the final name could never be replaced by the rename:
    // refuse now rather than after the work.
    struct stat final_st;
    if (::stat(final_path.c_str(), &final_st) == 0 && S_ISDIR(final_st.st_mode)) {
        out.error_ = std::strerror(EISDIR);
        return out;
    }
    // Not truncated on open: a file another run holds locked must not be emptied.
    int fd = ::open(out.temporary_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        out.error_ = std::strerror(errno);
        return out;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error_ = std::string(out.temporary_path_) + " is not a regular file";
        ::close(fd);
        return out;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        out.error_ = errno == EWOULDBLOCK ? "another run is writing this output" : std::strerror(errno);
        ::close(fd);
        return out;
    }
    // Ours now: either new, or what a killed run left.
    if (::ftruncate(fd, 0) != 0) {
        out.error_ = std::strerror(errno);
        ::close(fd);
        return out;
    }
    out.pending_ = true;
    out.file_ = File::adopt(fd, final_path);
    return out;
}

bool OutputFile::commit() {
    if (!pending_) return false;
    if (!file_.close()) {
        discard();
        return false;
    }
    if (std::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) {
        file_.record_write_error(errno);
        discard();
        return false;
    }
    pending_ = false;
    return true;
}

void OutputFile::discard() {
    if (!pending_) return;
    pending_ = false;
    file_.close();
    ::unlink(temporary_path_.c_str());
}

OutputFile* commit_together(std::initializer_list<OutputFile*> outputs) {
    OutputFile* failed = nullptr;
    for (OutputFile* out : outputs)
        if (!out->file().close() && !failed) failed = out;
    if (failed) {
        for (OutputFile* out : outputs) out->discard();
        return failed;
    }
    // An earlier file of each final name is kept under a second name (a hard
    // link costs nothing) until every new file is in place, so a rename that
    // fails halfway can put the earlier files back.
    std::vector<std::string> kept(outputs.size());
    std::size_t k = 0;
    for (OutputFile* out : outputs) {
        const std::string keep = temporary_output_path(out->final_path()) + ".keep.part";
        ::unlink(keep.c_str());
        if (::link(out->final_path().c_str(), keep.c_str()) == 0) kept[k] = keep;
        ++k;
    }
    auto drop_kept = [&] {
        for (const std::string& keep : kept)
            if (!keep.empty()) ::unlink(keep.c_str());
    };
    std::vector<std::size_t> renamed;
    k = 0;
    for (OutputFile* out : outputs) {
        if (!out->commit()) {
            for (std::size_t done : renamed) {
                const std::string& final_path = (*(outputs.begin() + done))->final_path();
                if (kept[done].empty() || std::rename(kept[done].c_str(), final_path.c_str()) != 0)
                    ::unlink(final_path.c_str());
                kept[done].clear();
            }
            for (OutputFile* rest : outputs) rest->discard();
            drop_kept();
            return out;
        }
        renamed.push_back(k++);
    }
    drop_kept();
    return nullptr;
}

}  // namespace redisc
