// Pieces of the IML format shared by the writer and the rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace redisc::iml {

enum class MediaKind { None, Cd, Dvd, Umd };

MediaKind media_kind(char app_id_char, char xa_char);

// Start and End of an extent's file line. `previous` is the extent of the line
// before it, if any.
struct Extent {
    std::uint32_t lba;
    std::uint32_t size;
};
struct Range {
    std::int64_t start;
    std::int64_t end;
};
std::uint32_t pad_of(std::uint64_t size);
Range file_range(const Extent& extent, const std::optional<Extent>& previous);

// The Source of a file line: the IML path text's folder part (drive removed)
// followed by the path relative to the disc root, with '\' between parts.
std::string source_text(std::string_view iml_path_text, std::string_view relative_path);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads a line without its CR LF or LF; false at the end of the text.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line);

// The decimal number at the start of `text` after leading spaces.
std::optional<std::int64_t> leading_number(std::string_view text);

// Removes a leading "X:" drive designator.
std::string without_drive(std::string_view path);

// Columns of a file line: End starts at 9, the Source after the opening quote at 28.
inline constexpr std::size_t kEndColumn = 9;
inline constexpr std::size_t kSourceColumn = 28;

// The file a line's Source (drive removed) names, as redisc opens it: the IML
// path text in front, or in relative mode (an empty text) the IML's folder;
// '/' between parts.
std::string source_location(std::string_view path_text, std::string_view iml_folder, std::string_view source);
// The path with each missing component replaced by one that differs in case
// alone, where there is one: discs list their names in upper case, extractors
// may not.
std::string resolve_components(const std::string& path);

}  // namespace redisc::iml
