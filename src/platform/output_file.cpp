#include "platform/output_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/native.h"
#include "platform/path.h"

namespace redisc {

namespace {
constexpr std::string_view kPrefix = ".";
constexpr std::string_view kSuffix = ".part";
// Bytes of one name on the file systems we write to (NTFS counts 255 UTF-16
// units: 255 bytes of UTF-8 stay within it).
constexpr std::size_t kNameMax = 255;
// The longest temporary name a stop can still find and remove.
constexpr std::size_t kSlotBytes = 4096;
constexpr std::size_t kHashDigits = 12;

bool continues_letter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// 64-bit FNV-1a: enough to tell apart names that share their ends.
std::string name_hash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(kHashDigits, '0');
    for (std::size_t i = 0; i < kHashDigits; ++i) text[i] = kHex[(h >> (4 * (kHashDigits - 1 - i))) & 15];
    return text;
}
}  // namespace

std::string temporary_output_path(const std::string& final_path, std::string_view suffix) {
    const PathParts parts = split_path(final_path);
    const std::string name = parts.name + parts.ext;
    const std::string folder = parts.drive + parts.dir;
    if (kPrefix.size() + name.size() + suffix.size() <= kNameMax)
        return folder + std::string(kPrefix) + name + std::string(suffix);
    // Too long for the file system: the middle of the name gives way to a
    // hash of the whole, so the name stays within the limit, stays unique,
    // and still begins and ends (extension included) as the output's. Cuts
    // fall between letters.
    const std::size_t room = kNameMax - kPrefix.size() - suffix.size() - kHashDigits - 2;
    std::size_t head = room / 2;
    while (head > 0 && continues_letter(name[head])) --head;
    std::size_t tail = name.size() - (room - room / 2);
    while (tail < name.size() && continues_letter(name[tail])) ++tail;
    return folder + std::string(kPrefix) + name.substr(0, head) + "~" + name_hash(name) + "~" + name.substr(tail) +
           std::string(suffix);
}

// The temporary names in use, where a signal handler can read them: fixed
// slots, each guarded by a sequence number that is odd while its name is
// written, so a handler that reads a name while another thread changes it
// sees the change and reads again (a handler that interrupted that very
// write passes the slot by: the file is not created yet).
namespace {
constexpr int kSlots = 64;  // far more outputs than a run has open at once
struct TemporarySlot {
    std::atomic<bool> used{false};
    std::atomic<unsigned> sequence{0};
    char path[kSlotBytes] = {};
};
TemporarySlot g_temporaries[kSlots];
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void write_slot(TemporarySlot& slot, const std::string& path) {
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.sequence.fetch_add(1, std::memory_order_release);
}

int hold_temporary(const std::string& path) {
    if (path.size() >= kSlotBytes) return -1;
    for (int k = 0; k < kSlots; ++k) {
        bool free = false;
        if (!g_temporaries[k].used.compare_exchange_strong(free, true)) continue;
        write_slot(g_temporaries[k], path);
        return k;
    }
    return -1;  // unregistered: a second signal would leave this one, as a kill does
}

void release_temporary(int& slot) {
    if (slot < 0) return;
    write_slot(g_temporaries[slot], std::string());
    g_temporaries[slot].used.store(false, std::memory_order_release);
    slot = -1;
}
}  // namespace

void remove_unfinished_outputs() noexcept {
    for (TemporarySlot& slot : g_temporaries) {
        char path[kSlotBytes];
        for (int tries = 0; tries < 1000; ++tries) {
            const unsigned before = slot.sequence.load(std::memory_order_acquire);
            if (before % 2 != 0) continue;
            for (std::size_t i = 0; i < sizeof path; ++i) {
                path[i] = slot.path[i];
                if (path[i] == '\0') break;
            }
            path[sizeof path - 1] = '\0';
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.sequence.load(std::memory_order_relaxed) != before) continue;
            if (path[0] != '\0') remove_file_at_exit(path);
            break;
        }
    }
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
      pending_(std::exchange(other.pending_, false)),
      slot_(std::exchange(other.slot_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        final_path_ = std::move(other.final_path_);
        temporary_path_ = std::move(other.temporary_path_);
        error_ = std::move(other.error_);
        pending_ = std::exchange(other.pending_, false);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

OutputFile OutputFile::create(const std::string& final_path) {
    OutputFile out;
    out.final_path_ = final_path;
    out.temporary_path_ = temporary_output_path(final_path);
    if (file_name(final_path).size() > kNameMax) {
        out.error_ = "the name is too long";
        return out;
    }
    // A folder under the final name could never be replaced by the rename:
    // refuse now rather than after the work.
    const std::optional<FileStatus> existing = file_status(final_path);
    if (existing && existing->kind == FileKind::Folder) {
        out.error_ = std::strerror(EISDIR);
        return out;
    }
#ifdef _WIN32
    // Not truncated on open: a file another run holds must not be emptied.
    // Opened without letting others write, so a second run writing the same
    // output is refused; others may read it and we may remove it.
    const HANDLE h = CreateFileW(wide_path(out.temporary_path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        out.error_ = err == ERROR_SHARING_VIOLATION ? "another run is writing this output" : system_error_text(static_cast<int>(err));
        return out;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        out.error_ = std::string(out.temporary_path_) + " is not a regular file";
        CloseHandle(h);
        return out;
    }
    out.slot_ = hold_temporary(out.temporary_path_);
    if (!SetEndOfFile(h)) {
        out.error_ = system_error_text(static_cast<int>(GetLastError()));
        CloseHandle(h);
        remove_file(out.temporary_path_);
        release_temporary(out.slot_);
        return out;
    }
    out.pending_ = true;
    out.file_ = File::adopt(h, final_path);
    return out;
#else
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
    // Ours now: either new, or what a killed run left. From here a second
    // stop signal finds its name (never before the lock: another run's file
    // is not ours to remove).
    out.slot_ = hold_temporary(out.temporary_path_);
    if (::ftruncate(fd, 0) != 0) {
        out.error_ = std::strerror(errno);
        ::close(fd);
        ::unlink(out.temporary_path_.c_str());
        release_temporary(out.slot_);
        return out;
    }
    out.pending_ = true;
    out.file_ = File::adopt(fd, final_path);
    return out;
#endif
}

bool OutputFile::commit() {
    if (!pending_) return false;
    // The data reach the disk before the name does: after a crash the final
    // name holds the whole new file or the earlier one, never a hole.
    if (!file_.sync() || !file_.close()) {
        discard();
        return false;
    }
    if (!replace_file(temporary_path_, final_path_)) {
        file_.record_write_error(last_system_error());
        discard();
        return false;
    }
    pending_ = false;
    release_temporary(slot_);
    return true;
}

void OutputFile::discard() {
    if (!pending_) return;
    pending_ = false;
    file_.close();
    remove_file(temporary_path_);
    release_temporary(slot_);
}

OutputFile* commit_together(const std::vector<OutputFile*>& outputs) {
    OutputFile* failed = nullptr;
    for (OutputFile* out : outputs)
        if ((!out->file().sync() || !out->file().close()) && !failed) failed = out;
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
        const std::string keep = temporary_output_path(out->final_path(), ".part.keep.part");
        remove_file(keep);
        if (hard_link(out->final_path(), keep)) kept[k] = keep;
        ++k;
    }
    auto drop_kept = [&] {
        for (const std::string& keep : kept)
            if (!keep.empty()) remove_file(keep);
    };
    std::vector<std::size_t> renamed;
    k = 0;
    for (OutputFile* out : outputs) {
        if (!out->commit()) {
            for (std::size_t done : renamed) {
                const std::string& final_path = (*(outputs.begin() + done))->final_path();
                if (kept[done].empty() || !replace_file(kept[done], final_path)) remove_file(final_path);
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
