/*
 * Holds the helpers that the IML writer and the rebuild share. There is hex and decimal parsing of
 * fields, line splitting that drops a CR LF or LF ending, and printf-style formatting into a
 * string. Two helpers build Source paths: source_text writes them with '\' and source_location
 * reads them back with '/'. resolve_components then matches each path part to an existing name
 * that differs only in case. media_kind and file_range decide the media lines and the Start and
 * End of each file line.
 */
#include "iml/iml_format.h"


#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "iml/iml.h"
#include "platform/native.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

// Only the first eight characters are examined; anything after them is not looked at, and a
// shorter text gives nullopt.
std::optional<std::uint32_t> parse_hex8(std::string_view text) {
    if (text.size() < 8) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = text[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        // Each digit shifts the value left by four bits. For example, "000000Ff" gives 255. Eight
        // digits fill exactly 32 bits, so nothing overflows.
        value = value << 4 | digit;
    }
    return value;
}

namespace iml {

namespace {
bool exists(const std::string& path) { return path_exists(path); }
}  // namespace

// A separator is added only when neither side of the join already has one, and every '\' then
// becomes '/'. In relative mode the folder is glued on as it stands, so it must end in a
// separator. For example, an empty path_text with folder "C:\imgs\" and source "DATA\A.BIN" gives
// "C:/imgs/DATA/A.BIN".
std::string source_location(std::string_view path_text, std::string_view iml_folder, std::string_view source) {
    std::string joined(path_text);
    if (!joined.empty() && !source.empty() && !is_separator(joined.back()) && !is_separator(source.front()))
        joined += kNativeSeparator;
    joined += source;
    std::replace(joined.begin(), joined.end(), '\\', '/');
    // Relative mode: Sources are relative to the IML's own folder.
    if (path_text.empty() && (joined.empty() || joined[0] != '/')) {
        std::string folder(iml_folder);
        std::replace(folder.begin(), folder.end(), '\\', '/');
        joined = folder + joined;
    }
    return joined;
}

// A path that exists comes back unchanged. Otherwise it is rebuilt one part at a time through
// resolve_existing, and an absolute path keeps its leading '/'. Empty parts from doubled slashes
// are dropped.
std::string resolve_components(const std::string& path) {
    if (exists(path)) return path;
    std::string current = !path.empty() && path[0] == '/' ? "/" : "";
    std::size_t pos = 0;
    // The test uses <= so that the part after the last '/' is also taken; setting pos to next + 1
    // then ends the loop.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (!part.empty()) {
            if (!current.empty() && current.back() != '/') current += '/';
            current = resolve_existing(current + part);
        }
        pos = next + 1;
    }
    return current;
}

// Any other pair gives None, and iso2iml refuses that before writing anything. A DVD is recognised
// by an xa_char of 0.
MediaKind media_kind(char app_id_char, char xa_char) {
    if (app_id_char == 'L' && xa_char == 0) return MediaKind::Dvd;
    if (app_id_char == 'L' && xa_char == 'C') return MediaKind::Cd;
    if (app_id_char == 'S' && xa_char == 'C') return MediaKind::Umd;
    return MediaKind::None;
}

// Gives the bytes left to the next sector boundary, or 0 when the size is already a whole number
// of sectors. With 2048-byte sectors, a size of 5000 leaves 904, so the pad is 1144.
std::uint32_t pad_of(std::uint64_t size) {
    std::uint32_t rest = static_cast<std::uint32_t>(size % kSectorSize);
    return rest == 0 ? 0 : kSectorSize - rest;
}

// End is the last sector that the data and its padding fill. For example, lba 100 with size 5000
// gives (5000 + 1144) / 2048 = 3, so next is 103 and End is 102. The sum is done in 64 bits so it
// cannot wrap.
Range file_range(const Extent& extent, const std::optional<Extent>& previous) {
    const std::uint32_t pad = pad_of(extent.size);
    const std::int64_t next =
        static_cast<std::int64_t>(extent.lba) + (static_cast<std::int64_t>(extent.size) + pad) / kSectorSize;
    Range r{extent.lba, extent.size == 0 ? static_cast<std::int64_t>(extent.lba) : next - 1};
    // An extent that repeats the sectors of the one before it (same sector,
    // same padding) only claims its last sector. An empty extent owns no
    // sectors, so the extent after it keeps its own Start.
    if (previous && previous->size != 0 && previous->lba == extent.lba && pad_of(previous->size) == pad)
        r.start = r.end;
    return r;
}

// The drive that split_path separates out is left out. Every '/', including those in
// relative_path, becomes '\'.
std::string source_text(std::string_view iml_path_text, std::string_view relative_path) {
    std::string out = split_path(iml_path_text).dir;
    out += relative_path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The text is built in two passes: the first vsnprintf call only measures, and the second writes
// into n + 1 bytes to leave room for the terminator. va_copy is needed because the first call uses
// up its va_list. A result of zero or less (empty output or an encoding error) gives an empty
// string.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        out.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

// pos moves past the newline. A last line with no newline is still returned, but a '\n' at the
// very end yields no extra empty line.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    std::size_t stop = end == std::string_view::npos ? text.size() : end;
    line = text.substr(pos, stop - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return true;
}

// Only spaces are skipped, not tabs. Reading stops at the first non-digit, and the result is
// nullopt when there is no digit at all.
std::optional<std::int64_t> leading_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking after every digit keeps the value within 32 bits, so it can never overflow the
        // int64. For example, "4294967296" gives nullopt.
        if (value > 0xFFFFFFFFll) return std::nullopt;
    }
    return value;
}

std::string without_drive(std::string_view path) {
    PathParts parts = split_path(path);
    return parts.dir + parts.name + parts.ext;
}

}  // namespace iml
}  // namespace redisc
