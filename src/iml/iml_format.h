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

}  // namespace redisc::iml
