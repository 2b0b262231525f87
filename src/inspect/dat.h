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

// A disc of several tracks as a DAT lists it: one rom per track's BIN, and
// the cue sheet.
struct DiscMatch {
    std::string game;
    std::vector<std::string> roms;  // the rom of each track, in track order
    std::string cue_rom;            // the game's cue sheet rom, or empty
    bool cue_same = false;          // and whether the cue read has its size and hashes
};

// The game whose BIN roms are the tracks, one rom each and none left over
// (a rom whose name ends in ".cue" is the game's cue sheet, not a track).
// The cue sheet itself is told, not required: tools write the same layout
// in different words.
std::optional<DiscMatch> find_disc(const DatFile& dat, const std::vector<ContentHashes>& tracks,
                                   const ContentHashes& cue);

}  // namespace redisc
