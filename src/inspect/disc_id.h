// What a disc says about the game on it: the boot file of a PS2 disc, from
// the BOOT2 line of SYSTEM.CNF, and the entries of a PSP disc's
// PSP_GAME/PARAM.SFO (DISC_ID, TITLE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace redisc {

namespace iso {
class SectorSource;
}

// The kind of disc, by the two bytes of the primary volume descriptor the
// commands test: the second character of the system identifier (0x8009:
// 'L' on PS2, 'S' on PSP) and the first of the CD-XA mark (0x8400: 'C' on
// CD and UMD, 0 on DVD). A PSP disc is one whatever its CD-XA mark.
enum class DiscKind { Ps2Cd, Ps2Dvd, PspUmd, Unknown };
DiscKind disc_kind(std::uint8_t system_char, std::uint8_t xa_mark);
// A PS2 disc, CD or DVD.
bool is_ps2(DiscKind kind);
// "PS2 CD", "PS2 DVD", "PSP UMD", "unknown".
const char* disc_kind_name(DiscKind kind);

struct DiscIdentity {
    DiscKind kind = DiscKind::Unknown;
    bool has_descriptor = false;          // sector 16 holds a primary volume descriptor
    std::uint32_t volume_sectors = 0;     // its volume size
    std::optional<std::string> game_id;   // "SLUS-20946", "ULUS10041"
    std::optional<std::string> title;     // PSP: TITLE of PARAM.SFO
};

// Reads what the disc says about itself through the ISO 9660 reader: the
// primary descriptor, then SYSTEM.CNF (PS2) or PSP_GAME/PARAM.SFO (PSP); only
// the sectors these need. A descriptor that names no console (a homebrew
// image mastered by a PC tool: system id "Win32") leaves the kind to the
// application id ("PLAYSTATION", "PSP GAME") and then to the files: a BOOT2
// line in SYSTEM.CNF makes a PS2 disc, PSP_GAME/PARAM.SFO or UMD_DATA.BIN a
// PSP one. A damaged file system leaves the game unnamed; a
// failed read of the source is returned.
Status identify_disc(iso::SectorSource& source, DiscIdentity& identity);

// "BOOT2 = cdrom0:\SLUS_209.46;1" gives "SLUS_209.46"; nothing without a BOOT2 line.
std::optional<std::string> boot2_file(std::string_view system_cnf);
// The game's identifier as databases write it: "SLUS_209.46" gives "SLUS-20946".
std::string game_id_from_boot_file(std::string_view boot_file);

// The text entries of a PARAM.SFO (integers written in decimal); nothing when
// the bytes are not one. Every offset is checked against the buffer.
std::optional<std::map<std::string, std::string>> parse_param_sfo(const std::uint8_t* data, std::size_t size);

}  // namespace redisc
