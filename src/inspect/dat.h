// Disc-database DAT files, told apart by their content, in the two layouts
// people download them in:
//   Logiqx XML:      <datafile><game name="..."><rom name="..." size="..." crc="..." md5="..." sha1="..."/></game></datafile>
//   clrmamepro text: clrmamepro ( name "..." ) game ( name "..." rom ( name "..." size N crc X md5 X sha1 X ) )
// and the look-up of an image's size and hashes in them.
#pragma once

#include <cstdint>
#include <memory>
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
    std::string serial;            // the rom's serial, else its game's; may list several ("A, B")
};

struct DatFile {
    std::string path;
    std::string name;  // the header's name of the DAT, or empty
    std::vector<DatRom> roms;
};

// Nothing, with the reason in `error`, for a file that cannot be read, is in
// neither layout, is damaged, or holds no rom entry.
std::optional<DatFile> load_dat(const std::string& path, std::string& error);
std::optional<DatFile> parse_dat(const std::string& text, const std::string& path, std::string& error);

// load_dat once per state of the file: the same DAT given for every input of
// a run (and from several threads at once) is read and parsed once. A file
// changed since, even within its time stamp's granularity, is read again.
std::shared_ptr<const DatFile> cached_dat(const std::string& path, std::string& error);

// Whether one of the serials `serials` lists ("SLUS-20946, SLUS-20946GH") is
// the disc's game id, compared ignoring case and the '-', '_', '.' and
// spaces that databases and discs write differently.
bool serial_names(const std::string& serials, const std::string& game_id);

// The rom whose size and every hash the DAT gives match; nullptr when none does.
const DatRom* find_rom(const DatFile& dat, const ContentHashes& hashes);
// Every game that lists a rom of these hashes, one rom each, in the DAT's
// order but for the game whose serial is `game_id`, which comes first.
std::vector<const DatRom*> find_roms(const DatFile& dat, const ContentHashes& hashes,
                                     const std::optional<std::string>& game_id = std::nullopt);

// A disc of several tracks as a DAT lists it: one rom per track's BIN, and
// the cue sheet.
struct DiscMatch {
    std::string game;
    std::string serial;
    std::vector<std::string> roms;  // the rom of each track, in track order
    std::string cue_rom;            // the game's cue sheet rom, or empty
    bool cue_same = false;          // and whether the cue read has its size and hashes
};

// Every game whose BIN roms are the tracks, one rom each and none left over
// (a rom whose name ends in ".cue" is the game's cue sheet, not a track),
// ordered as find_roms orders them. The cue sheet itself is told, not
// required: tools write the same layout in different words.
std::vector<DiscMatch> find_discs(const DatFile& dat, const std::vector<ContentHashes>& tracks,
                                  const ContentHashes& cue,
                                  const std::optional<std::string>& game_id = std::nullopt);

}  // namespace redisc
