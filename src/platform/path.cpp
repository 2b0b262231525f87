#include "platform/path.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>

namespace redisc {

bool is_separator(char c) { return c == '/' || c == '\\'; }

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

std::vector<std::string> case_matches(const std::string& path) {
    std::vector<std::string> found;
    std::size_t sep = path.find_last_of("/\\");
    std::string folder = sep == std::string::npos ? std::string(".") : path.substr(0, sep + 1);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty()) return found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        if (iequals(entry->d_name, name))
            found.push_back(sep == std::string::npos ? entry->d_name : path.substr(0, sep + 1) + entry->d_name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

std::string resolve_existing(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return path;
    std::vector<std::string> found = case_matches(path);
    return found.size() == 1 ? found.front() : path;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace redisc
