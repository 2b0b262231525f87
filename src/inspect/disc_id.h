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

namespace redisc {

// "BOOT2 = cdrom0:\SLUS_209.46;1" gives "SLUS_209.46"; nothing without a BOOT2 line.
std::optional<std::string> boot2_file(std::string_view system_cnf);
// The game's identifier as databases write it: "SLUS_209.46" gives "SLUS-20946".
std::string game_id_from_boot_file(std::string_view boot_file);

// The text entries of a PARAM.SFO (integers written in decimal); nothing when
// the bytes are not one. Every offset is checked against the buffer.
std::optional<std::map<std::string, std::string>> parse_param_sfo(const std::uint8_t* data, std::size_t size);

}  // namespace redisc
