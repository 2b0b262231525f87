#include "formats/formats.h"

#include <string>

#include "platform/path.h"

namespace redisc {

const std::vector<FormatRow>& format_rows() {
    static const std::vector<FormatRow> rows = {
        {ImageFormat::Iso, format_name(ImageFormat::Iso), ".iso", "sector", true, "the plain image, 2048-byte sectors",
         {"iso2iml", "iso2bin", "iso2dax", "check-postgap", "iso2cso", "iso2zso", "iso2chd"}},
        {ImageFormat::Bin, format_name(ImageFormat::Bin), ".bin", "sector", false, "raw MODE2/2352 sectors, or a cue sheet's first data track (read)",
         {"bin2iso", "bin2chd"}, {".cue"}},
        {ImageFormat::Dax, format_name(ImageFormat::Dax), ".dax", "frame", true, "8192-byte frames, each a zlib stream (below 4 GiB)",
         {"dax2iso"}},
        // A ZSO has the CSO layout: cso2iso and zso2iso read either.
        {ImageFormat::Cso, format_name(ImageFormat::Cso), ".cso", "block", true, "2048-byte blocks, each deflated",
         {"cso2iso", "zso2iso"}},
        {ImageFormat::Zso, format_name(ImageFormat::Zso), ".zso", "block", true, "2048-byte blocks, each LZ4 compressed",
         {"cso2iso", "zso2iso"}},
        {ImageFormat::Chd, format_name(ImageFormat::Chd), ".chd", "hunk", true, "hunks, each by the best of up to four codecs (DVD layout)",
         {"chd2iso", "chd2bin"}},
    };
    return rows;
}

const FormatRow& format_row(ImageFormat format) {
    for (const FormatRow& row : format_rows())
        if (row.format == format) return row;
    return format_rows().front();
}

const FormatRow* format_by_name(std::string_view name) {
    const std::string wanted = to_lower_ascii(name);
    for (const FormatRow& row : format_rows())
        if (to_lower_ascii(row.name) == wanted) return &row;
    return nullptr;
}

const FormatRow* format_of_extension(std::string_view extension) {
    const std::string ext = to_lower_ascii(extension);
    for (const FormatRow& row : format_rows()) {
        if (row.extension == ext) return &row;
        for (std::string_view also : row.also_opens)
            if (also == ext) return &row;
    }
    return nullptr;
}

const FormatRow* format_by_extension(std::string_view path) { return format_of_extension(split_path(path).ext); }

std::string writable_format_names() {
    std::vector<std::string_view> names;
    for (const FormatRow& row : format_rows())
        if (row.writable) names.push_back(row.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

std::string readable_extensions() {
    std::string text;
    for (const FormatRow& row : format_rows()) text += (text.empty() ? "" : " ") + std::string(row.extension);
    return text;
}

std::string image_file_extensions() {
    std::string text;
    for (const FormatRow& row : format_rows()) {
        text += (text.empty() ? "" : " ") + std::string(row.extension);
        for (std::string_view also : row.also_opens) text += " " + std::string(also);
    }
    return text;
}

std::string with_article(std::string_view name) {
    const bool vowel_sound = !name.empty() && std::string_view("AEFHILMNORSX").find(name[0]) != std::string_view::npos;
    return (vowel_sound ? "an " : "a ") + std::string(name);
}

std::string_view unit_word(ImageFormat format) { return format_row(format).unit; }

}  // namespace redisc
