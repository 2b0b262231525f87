/*
 * Splits paths into drive, folder, title and extension, turns any name into one Windows allows,
 * and finds an existing file whose name differs from the given one only in ASCII case.
 * resolve_existing tries the path as given first and falls back to case_matches, and same_file
 * compares the ids that file_id reads from the system rather than comparing the names.
 */
#include "platform/path.h"

#include "platform/native.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <cctype>

namespace redisc {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A drive is taken only for a letter followed by ':'. The folder runs through the last '/' or '\\'
// and keeps it, and the extension starts at the last dot of the rest. For example,
// "C:dir/game.tar.cso" gives "C:", "dir/", "game.tar" and ".cso", while ".hidden" gives an empty
// title and the extension ".hidden".
PathParts split_path(std::string_view path) {
    PathParts parts;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    }
    std::size_t last_sep = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (is_separator(path[i])) last_sep = i;
    }
    std::string_view rest = path;
    if (last_sep != std::string_view::npos) {
        parts.dir = std::string(path.substr(0, last_sep + 1));
        rest = path.substr(last_sep + 1);
    }
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name = std::string(rest);
    } else {
        parts.name = std::string(rest.substr(0, dot));
        parts.ext = std::string(rest.substr(dot));
    }
    return parts;
}

std::string file_title(std::string_view path) { return split_path(path).name; }

std::string file_name(std::string_view path) {
    PathParts p = split_path(path);
    return p.name + p.ext;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An empty folder becomes the separator alone.
std::string with_trailing_separator(std::string_view folder) {
    std::string out(folder);
    if (out.empty() || !is_separator(out.back())) out.push_back(kNativeSeparator);
    return out;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

// Compares the last component with each entry in its folder, ignoring ASCII case. A path without a
// separator searches "." and yields bare names; any other path yields its own folder prefix plus
// the entry's spelling.
std::vector<std::string> case_matches(const std::string& path) {
    std::vector<std::string> found;
    std::size_t sep = path.find_last_of("/\\");
    std::string folder = sep == std::string::npos ? std::string(".") : path.substr(0, sep + 1);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty()) return found;
#ifdef _WIN32
    (void)folder;
    // Wildcards in the name would match more than the name itself.
    if (name.find_first_of("*?") != std::string::npos) return found;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(wide_path(path).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::string entry_name = to_utf8(entry.cFileName);
        if (iequals(entry_name, name))
            found.push_back(sep == std::string::npos ? entry_name : path.substr(0, sep + 1) + entry_name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
#else
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        if (iequals(entry->d_name, name))
            found.push_back(sep == std::string::npos ? entry->d_name : path.substr(0, sep + 1) + entry->d_name);
    }
    ::closedir(dir);
#endif
    // Sorting keeps the result the same whatever order the folder lists its entries in.
    std::sort(found.begin(), found.end());
    return found;
}

// Refused bytes become '_', trailing dots and spaces go, and an emptied name becomes "_". For
// example, "a:b." becomes "a_b", and "..." becomes "_".
std::string windows_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 1);
    for (char c : name) {
        const bool refused = static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
        out += refused ? '_' : c;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "_";
    // The device names are reserved whatever follows the first dot.
    std::string base = to_lower_ascii(out.substr(0, out.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Reserved names are COM or LPT followed by a digit 1 to 9, or CON, PRN, AUX and NUL. An
    // underscore goes before the first dot, so "lpt1.log" becomes "lpt1_.log".
    const bool numbered = base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
                          base[3] >= '1' && base[3] <= '9';
    if (numbered || base == "con" || base == "prn" || base == "aux" || base == "nul") {
        const std::size_t dot = out.find('.');
        out.insert(dot == std::string::npos ? out.size() : dot, "_");
    }
    return out;
}

std::string allowed_file_name(std::string_view name) {
#ifdef _WIN32
    return windows_file_name(name);
#else
    return std::string(name);
#endif
}

std::string resolve_existing(const std::string& path) {
    // The name the user gave first. A folder that ignores case (Windows)
    // finds it in any case by itself.
    if (path_exists(path)) return path;
    std::vector<std::string> found = case_matches(path);
    // With no match, or with several that differ only in case, the given path comes back
    // unchanged.
    return found.size() == 1 ? found.front() : path;
}

bool same_file(const std::string& a, const std::string& b) {
    const std::optional<FileId> ia = file_id(a);
    // When the first file has no id, the second is never looked up, and the result is false.
    const std::optional<FileId> ib = ia ? file_id(b) : std::nullopt;
    return ia && ib && *ia == *ib;
}

}  // namespace redisc
