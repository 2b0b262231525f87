// Path handling for names that may be written with either separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace redisc {

// The separator this system writes between folders.
#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

// A path cut the way a disc tool names its outputs: drive ("X:" or empty),
// directory (up to and including the last separator), name, and extension
// (from the last '.' of the final component, dot included).
struct PathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};

bool is_separator(char c);
PathParts split_path(std::string_view path);

// The final component without its last extension: "disc.eu.iso" gives "disc.eu".
std::string file_title(std::string_view path);

// The final component: "a/b\\c.iso" gives "c.iso".
std::string file_name(std::string_view path);

std::string to_lower_ascii(std::string_view text);

// Appends the native separator unless the text already ends with one.
std::string with_trailing_separator(std::string_view folder);

// The path as it exists on disk: the path itself when it exists, otherwise the
// one entry of its folder whose name matches the last component without regard
// to case (names read from a disc's tables are upper case, extracted files often
// not). Unchanged when nothing, or more than one entry, matches.
std::string resolve_existing(const std::string& path);

// Every entry of the path's folder whose name equals the last component
// without regard to case, as full paths in name order.
std::vector<std::string> case_matches(const std::string& path);

// A file name Windows accepts: each of < > : " / \ | ? * and the control
// characters made '_', trailing dots and spaces dropped, and a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension) given
// a '_' after it. A name it accepts comes back unchanged.
std::string windows_file_name(std::string_view name);
// The name as this system accepts it: windows_file_name on Windows; names
// here refuse only '/' and NUL, which no file title holds.
std::string allowed_file_name(std::string_view name);

// True when both paths name the same existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

}  // namespace redisc
