// Game-like folder trees, real images of them in the three disc kinds, and
// their file listing as isoinfo (an independent reader) reports it.
#pragma once

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sector.h"
#include "support/fixtures.h"

namespace redisc::test {

enum class DiscKind { Cd, Umd, Dvd };

inline const char* kind_name(DiscKind kind) {
    switch (kind) {
        case DiscKind::Cd: return "CD";
        case DiscKind::Umd: return "UMD";
        case DiscKind::Dvd: return "DVD";
    }
    return "?";
}

// Nested folders, an empty file, files of 2048 and 2049 bytes and one of two
// whole sectors; ISO 9660 level 1 names, so extracted names match the listing.
inline void make_game_tree(const fs::path& tree) {
    fs::create_directories(tree / "DATA" / "SUB");
    write_text(tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    write_file(tree / "A2048.BIN", pattern(2048, 2));
    write_file(tree / "B2049.BIN", pattern(2049, 3));
    write_file(tree / "EMPTY.DAT", {});
    write_file(tree / "F4096.BIN", pattern(4096, 4));
    write_file(tree / "DATA" / "MOVIE.PSS", pattern(5000, 5));
    write_file(tree / "DATA" / "SUB" / "X.TXT", pattern(100, 6));
}

// An image of `tree` with the identification bytes of `kind`: the CD-XA mark
// for CD and UMD, the DVD mark (and UDF structures) for DVD; 'L' (PS2) or
// 'S' (PSP) as the second character of the system and application ids.
inline void make_kind_iso(const fs::path& tree, const fs::path& image, DiscKind kind) {
    if (kind == DiscKind::Dvd) {
        run("genisoimage -quiet -udf -o '" + image.string() + "' '" + tree.string() + "'");
        patch(image, kApplicationIdOffset, "PLAYSTATION");
        patch(image, kSystemIdCharOffset - 1, "PLAYSTATION");
        patch(image, kDvdMarkOffset, "DVD");
        patch(image, kCdXaMarkOffset, Bytes{0});  // no CD-XA mark on a DVD
        return;
    }
    make_iso(tree, image, true);
    if (kind == DiscKind::Umd) {
        patch(image, kApplicationIdOffset, "PSP GAME");
        patch(image, kSystemIdCharOffset - 1, "PSP GAME");
    }
}

struct ListedFile {
    std::string path;  // "\DATA\MOVIE.PSS"
    std::uint32_t lba;
    std::uint32_t size;
    bool operator==(const ListedFile&) const = default;
};

// Every file of the image as `isoinfo -l` lists it, in listing order.
inline std::vector<ListedFile> isoinfo_files(const fs::path& image, const fs::path& scratch) {
    const fs::path out = scratch / "isoinfo.txt";
    run("isoinfo -l -i '" + image.string() + "' > '" + out.string() + "'");
    std::istringstream in(read_text(out));
    std::vector<ListedFile> files;
    std::string dir, line;
    const std::regex heading(R"(^Directory listing of (.*)$)");
    const std::regex entry(R"(^(.)\S*\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, heading)) {
            dir = m[1].str();
            std::replace(dir.begin(), dir.end(), '/', '\\');
        } else if (std::regex_match(line, m, entry) && m[1].str() == "-") {
            std::string name = m[4].str();
            if (name.size() >= 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
            files.push_back({dir + name, static_cast<std::uint32_t>(std::stoul(m[3].str())),
                             static_cast<std::uint32_t>(std::stoul(m[2].str()))});
        }
    }
    return files;
}

inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace redisc::test
