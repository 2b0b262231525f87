// Disc-database DAT files in their common XML layout:
//   <datafile><game name="..."><rom name="..." size="..." crc="..." md5="..." sha1="..."/></game></datafile>
// read with pugixml, and the look-up of an image's size and hashes in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/hashes.h"

namespace redisc {

struct DatRom {
    std::string game;  // the game's name
    std::string name;  // the file's name
    std::uint64_t size = 0;
    std::string crc32, md5, sha1;  // lower case; empty where the DAT gives none
};

struct DatFile {
    std::string path;
    std::vector<DatRom> roms;
};

// Nothing, with the reason in `error`, for a file that cannot be read, is not
// XML, or holds no rom entry.
std::optional<DatFile> load_dat(const std::string& path, std::string& error);
std::optional<DatFile> parse_dat(const std::string& text, const std::string& path, std::string& error);

// The rom whose size and every hash the DAT gives match; nullptr when none does.
const DatRom* find_rom(const DatFile& dat, const ContentHashes& hashes);

}  // namespace redisc
