// Test fixtures: temporary folders, whole-file helpers, and real ISO 9660
// images made by genisoimage with the identification bytes a command tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/conversion_context.h"
#include "support/recording_view.h"

namespace redisc::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // The folder as the window's folder field holds it: with a trailing separator.
    std::string folder() const;
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

Bytes read_file(const fs::path& path);
void write_file(const fs::path& path, const Bytes& bytes);
void write_text(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);
void patch(const fs::path& path, std::uint64_t offset, const Bytes& bytes);
void patch(const fs::path& path, std::uint64_t offset, const std::string& text);
// Bytes with a recognisable, position-dependent pattern.
Bytes pattern(std::size_t size, std::uint32_t seed = 1);

// Runs a shell command; fails the test on a non-zero status.
void run(const std::string& command);

// Makes an ISO 9660 image of `tree` with genisoimage. The image gets the
// PS2 CD marks ("CD-XA001" at 33792, "PLAYSTATION" at 33342) unless
// `ps2_cd_marks` is false.
void make_iso(const fs::path& tree, const fs::path& image, bool ps2_cd_marks = true);

// A minimal image of `sectors` sectors with a primary volume descriptor whose
// volume size is `volume_size`, the PS2 CD marks, and patterned data.
void make_plain_iso(const fs::path& image, std::uint32_t sectors, std::uint32_t volume_size);

// Limits the size of files this process may write (RLIMIT_FSIZE) for the life
// of the object, with SIGXFSZ ignored so a write past it fails with EFBIG.
// One command run on a RecordingView whose fields name `file` in `dir`;
// `setup` may script the view's answers before the command starts.
struct CommandRun {
    RecordingView view;
    Outcome outcome;
};
CommandRun run_command(void (*command)(ConversionContext&), const TempDir& dir, const std::string& file,
                       const std::function<void(RecordingView&)>& setup = {});

// A mount made for a test (needs the right to mount), undone lazily with the
// object; false with why() when the system refuses it.
class Mount {
public:
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount();
    // A tmpfs of `bytes` over `target`: a disk that fills up.
    bool tmpfs(const fs::path& target, std::uint64_t bytes);
    // `folder` bound over itself read-only: nothing in it can be created or removed.
    bool read_only_bind(const fs::path& folder);
    const std::string& why() const { return why_; }

private:
    bool refused();
    std::string target_;
    std::string why_;
};

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();

private:
    std::uint64_t old_soft_;
};

}  // namespace redisc::test
