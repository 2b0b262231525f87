// Game-like folder trees, real images of them in the three disc kinds, and
// their file listing as isoinfo (an independent reader) reports it.
#pragma once

#include <algorithm>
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

// A PARAM.SFO made from its layout: header, index, key table, data table.
inline Bytes make_sfo(const std::vector<std::pair<std::string, std::string>>& texts, std::uint32_t version_value) {
    const std::size_t count = texts.size() + 1;
    Bytes keys, data;
    Bytes index(count * 16);
    auto add = [&](std::size_t i, const std::string& key, std::uint16_t format, const Bytes& value, std::uint32_t max) {
        std::uint8_t* e = index.data() + i * 16;
        put_u16_le(e, static_cast<std::uint16_t>(keys.size()));
        put_u16_le(e + 2, format);
        put_u32_le(e + 4, static_cast<std::uint32_t>(value.size()));
        put_u32_le(e + 8, max);
        put_u32_le(e + 12, static_cast<std::uint32_t>(data.size()));
        keys.insert(keys.end(), key.begin(), key.end());
        keys.push_back(0);
        data.insert(data.end(), value.begin(), value.end());
        data.resize(data.size() + (max - value.size()));
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Bytes v(texts[i].second.begin(), texts[i].second.end());
        v.push_back(0);
        add(i, texts[i].first, 0x0204, v, static_cast<std::uint32_t>((v.size() + 3) / 4 * 4));
    }
    Bytes number(4);
    put_u32_le(number.data(), version_value);
    add(texts.size(), "PARENTAL_LEVEL", 0x0404, number, 4);
    while (keys.size() % 4) keys.push_back(0);
    Bytes sfo(20);
    put_u32_le(sfo.data(), 0x46535000);
    put_u32_le(sfo.data() + 4, 0x101);
    put_u32_le(sfo.data() + 8, static_cast<std::uint32_t>(20 + index.size()));
    put_u32_le(sfo.data() + 12, static_cast<std::uint32_t>(20 + index.size() + keys.size()));
    put_u32_le(sfo.data() + 16, static_cast<std::uint32_t>(count));
    sfo.insert(sfo.end(), index.begin(), index.end());
    sfo.insert(sfo.end(), keys.begin(), keys.end());
    sfo.insert(sfo.end(), data.begin(), data.end());
    return sfo;
}

// A PSP homebrew disc as a PC mastering tool writes it: system id "Win32",
// volume id "CDROM", no PSP mark in the descriptor, only its files say what
// it is (PSP_GAME/PARAM.SFO, PSP_GAME/SYSDIR/EBOOT.BIN). With `psp_files`
// false, the same image without them: a data disc of no console.
inline void make_pc_mastered_iso(const fs::path& image, bool psp_files = true) {
    const fs::path tree = image.string() + ".tree";
    fs::create_directories(tree / "PSP_GAME" / "SYSDIR");
    write_file(tree / "PSP_GAME" / "SYSDIR" / "EBOOT.BIN", pattern(70000, 31));
    if (psp_files)
        write_file(tree / "PSP_GAME" / "PARAM.SFO", make_sfo({{"DISC_ID", "ULJM05000"}, {"TITLE", "Homebrew"}}, 1));
    else
        fs::rename(tree / "PSP_GAME", tree / "DATA");
    run("genisoimage -quiet -sysid Win32 -V CDROM -o '" + image.string() + "' '" + tree.string() + "'");
    fs::remove_all(tree);
}

struct ListedFile {
    std::string path;  // "\DATA\MOVIE.PSS"
    std::uint32_t lba;
    std::uint32_t size;
    bool operator==(const ListedFile&) const = default;
};

// Every file of the image as `isoinfo -l` lists it, in listing order.
std::vector<ListedFile> isoinfo_files(const fs::path& image, const fs::path& scratch);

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
