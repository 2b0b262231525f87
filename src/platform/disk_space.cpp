/*
 * Answers two questions about the volume that holds a folder: how many bytes may still be written
 * there, and where that volume is mounted with which file system. On Windows both answers come
 * from the volume API. Elsewhere free space comes from std::filesystem::space, and the mount comes
 * from reading /proc/self/mountinfo whole and handing it to find_mount. find_mount scans that
 * table line by line, using split_fields to cut a line at blanks, unescape_octal to turn its
 * escapes back into bytes and contains_path to decide whether a mount point covers the path.
 */
#include "platform/disk_space.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/native.h"

namespace redisc {

namespace {

// Mount tables write blanks, tabs, newlines and backslashes in names as \ooo.
std::string unescape_octal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash; a backslash at the end, or with a shorter
        // tail, is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            // A first digit of 0 to 3 keeps the value within one byte. For example "\040" gives
            // 0*64 + 4*8 + 0 = 32, a blank. Anything else, such as "\8" or "\x", falls through and
            // is copied unchanged.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Only the space character separates fields; runs of spaces give no empty fields, and tabs stay
// inside a field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A prefix match must end at a path boundary: "/mnt/data" covers "/mnt/data" and "/mnt/data/x" but
// not "/mnt/database". The root already ends in '/', so it is handled apart and covers any
// absolute path; a relative path is covered by no mount point.
bool contains_path(std::string_view mount_point, std::string_view path) {
    if (mount_point == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, mount_point.size()) != mount_point) return false;
    return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

#ifdef _WIN32
std::optional<std::uint64_t> available_bytes(const std::string& folder) {
    // What this user may write (quotas counted), as on Linux blocks kept
    // for the administrator are left out.
    ULARGE_INTEGER available{}, total{}, free{};
    // An empty folder stands for the current folder.
    const std::wstring name = wide_path(folder.empty() ? std::string(".") : folder);
    if (!GetDiskFreeSpaceExW(name.c_str(), &available, &total, &free)) return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

std::optional<VolumeInfo> volume_info(const std::string& folder) {
    // The volume's root (C:\, \\server\share\, or a folder another
    // volume is mounted on) and its file system's name ("NTFS", "FAT32").
    const std::wstring name = wide_path(folder.empty() ? std::string(".") : folder);
    wchar_t root[32768];
    // The buffer holds 32768 wide characters, enough for a root given in the long "\\?\" form.
    if (!GetVolumePathNameW(name.c_str(), root, 32768)) return std::nullopt;
    wchar_t type[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, type, MAX_PATH + 1)) return std::nullopt;
    std::string mount_point = to_utf8(root);
    // The "\\?\" prefix that wide_path may add can come back in the root and is stripped:
    // "\\?\UNC\server\share\" (prefix of 8 characters) becomes "\\server\share\", and "\\?\C:\"
    // becomes "C:\".
    if (mount_point.rfind(R"(\\?\UNC\)", 0) == 0) mount_point = R"(\\)" + mount_point.substr(8);
    else if (mount_point.rfind(R"(\\?\)", 0) == 0) mount_point.erase(0, 4);
    return VolumeInfo{mount_point, to_utf8(type)};
}
#else
std::optional<std::uint64_t> available_bytes(const std::string& folder) {
    std::error_code ec;
    std::filesystem::space_info info = std::filesystem::space(folder, ec);
    // space reports a value it cannot tell as all ones; that is treated as a failure, not as a
    // huge amount of free space.
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(info.available);
}

#endif

std::optional<VolumeInfo> find_mount(std::string_view mountinfo, std::string_view path) {
    // Stays empty when no line covers the path, so nothing is returned.
    std::optional<VolumeInfo> best;
    std::size_t pos = 0;
    while (pos < mountinfo.size()) {
        std::size_t eol = mountinfo.find('\n', pos);
        if (eol == std::string_view::npos) eol = mountinfo.size();
        const std::vector<std::string_view> fields = split_fields(mountinfo.substr(pos, eol - pos));
        // Moves past the newline; a last line without one ends the loop because pos then exceeds
        // the size.
        pos = eol + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        if (fields.size() < 5) continue;
        // The number of optional fields varies, so the "-" separator is searched for; the file
        // system type is the field right after it.
        std::size_t dash = 5;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // A line with no separator, or with nothing after it, is skipped.
        if (dash + 1 >= fields.size()) continue;
        std::string mount_point = unescape_octal(fields[4]);
        if (!contains_path(mount_point, path)) continue;
        // A shorter mount point loses, while one of equal length replaces the earlier one, so the
        // last of several stacked mounts wins. For "/mnt/data/x", "/mnt/data" (9 characters) beats
        // "/" (1 character).
        if (best && mount_point.size() < best->mount_point.size()) continue;
        best = VolumeInfo{std::move(mount_point), unescape_octal(fields[dash + 1])};
    }
    return best;
}

#ifndef _WIN32
std::optional<VolumeInfo> volume_info(const std::string& folder) {
    std::error_code ec;
    // canonical gives the absolute, symlink-free path that find_mount expects; it fails when the
    // folder does not exist.
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) return std::nullopt;
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return std::nullopt;
    std::ostringstream text;
    // The whole table is read into memory before it is scanned.
    text << in.rdbuf();
    return find_mount(text.str(), real.string());
}
#endif

}  // namespace redisc
