/*
 * Decides whether a file may be handed to the sound system. It must exist and not be a folder, it
 * must open, it must start with a RIFF WAVE header whose format tag is not the extensible one, and
 * its extension must be ".wav" in any case.
 */
#include "platform/wave_header.h"

#include <cstring>
#include <optional>

#include "platform/file.h"
#include "platform/native.h"
#include "platform/path.h"

namespace redisc {

namespace {

constexpr std::size_t kHeaderBytes = 22;
constexpr std::size_t kFormatTagOffset = 20;
constexpr unsigned kExtensibleTag = 0xFFFE;

}  // namespace

bool is_supported_wave_header(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderBytes) return false;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVEfmt ", 8) != 0) return false;
    // The format tag is little-endian, so bytes 0xFE 0xFF read as 0xFFFE.
    const unsigned tag = unsigned{bytes[kFormatTagOffset]} | unsigned{bytes[kFormatTagOffset + 1]} << 8;
    return tag != kExtensibleTag;
}

WaveCheck check_wave_file(const std::string& path) {
    const std::optional<FileStatus> st = file_status(path);
    if (!st || st->kind == FileKind::Folder) return WaveCheck::NoFile;
    File file = File::open_shown(path, path);
    if (!file.is_open()) return WaveCheck::NoFile;
    std::uint8_t head[kHeaderBytes];
    // A short read leaves got under 22, which the header check refuses.
    const std::size_t got = file.read_some(head, sizeof head);
    if (!is_supported_wave_header(head, got)) return WaveCheck::NotSupported;
    const std::string ext = split_path(path).ext;
    return to_lower_ascii(ext) == ".wav" ? WaveCheck::Playable : WaveCheck::NotSupported;
}

}  // namespace redisc
