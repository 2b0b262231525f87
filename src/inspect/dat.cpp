#include "inspect/dat.h"

#include <pugixml.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "frame/conversion_context.h"
#include "platform/file.h"
#include "platform/path.h"

namespace redisc {

std::optional<DatFile> parse_dat(const std::string& text, const std::string& path, std::string& error) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) {
        error = path + " is not a DAT file: XML error at byte " + std::to_string(parsed.offset) + ": " +
                parsed.description();
        return std::nullopt;
    }
    DatFile dat;
    dat.path = path;
    const pugi::xml_node root = doc.child("datafile");
    for (const pugi::xml_node game : root.children("game")) {
        for (const pugi::xml_node rom : game.children("rom")) {
            DatRom entry;
            entry.game = game.attribute("name").as_string();
            entry.name = rom.attribute("name").as_string();
            const std::string size = rom.attribute("size").as_string();
            const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
            if (ec != std::errc() || end != size.data() + size.size()) continue;  // a rom with no size matches nothing
            entry.crc32 = to_lower_ascii(rom.attribute("crc").as_string());
            // Some DATs drop the leading zeros of a CRC.
            if (!entry.crc32.empty() && entry.crc32.size() < 8) entry.crc32.insert(0, 8 - entry.crc32.size(), '0');
            entry.md5 = to_lower_ascii(rom.attribute("md5").as_string());
            entry.sha1 = to_lower_ascii(rom.attribute("sha1").as_string());
            dat.roms.push_back(std::move(entry));
        }
    }
    if (dat.roms.empty()) {
        error = path + " holds no rom entry (<datafile><game><rom size=... crc=... md5=... sha1=.../>)";
        return std::nullopt;
    }
    return dat;
}

std::optional<DatFile> load_dat(const std::string& path, std::string& error) {
    // A folder is named as such rather than as a file that is not regular.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "Error reading " + path + ": it is a folder, not a DAT file";
        return std::nullopt;
    }
    File file = File::open(path, File::Mode::Read);
    if (!file.is_open()) {
        error = "Error reading " + path + ": " + last_open_error();
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = file.read_some(buf, sizeof buf)) > 0;) text.append(buf, n);
    if (file.failed()) {
        error = io_error_text(file);
        return std::nullopt;
    }
    return parse_dat(text, path, error);
}

namespace {

// A rom matches by its size and every hash it gives; one that gives none matches nothing.
bool rom_matches(const DatRom& rom, const ContentHashes& hashes) {
    if (rom.size != hashes.size) return false;
    if (rom.crc32.empty() && rom.md5.empty() && rom.sha1.empty()) return false;
    if (!rom.crc32.empty() && rom.crc32 != hashes.crc32) return false;
    if (!rom.md5.empty() && rom.md5 != hashes.md5) return false;
    if (!rom.sha1.empty() && rom.sha1 != hashes.sha1) return false;
    return true;
}

bool is_cue_rom(const DatRom& rom) { return to_lower_ascii(split_path(rom.name).ext) == ".cue"; }

}  // namespace

const DatRom* find_rom(const DatFile& dat, const ContentHashes& hashes) {
    for (const DatRom& rom : dat.roms)
        if (rom_matches(rom, hashes)) return &rom;
    return nullptr;
}

std::optional<DiscMatch> find_disc(const DatFile& dat, const std::vector<ContentHashes>& tracks,
                                   const ContentHashes& cue) {
    for (std::size_t first = 0; first < dat.roms.size();) {
        // The roms of one game stand together.
        std::size_t end = first;
        while (end < dat.roms.size() && dat.roms[end].game == dat.roms[first].game) ++end;
        std::vector<const DatRom*> bins;
        const DatRom* cue_rom = nullptr;
        for (std::size_t i = first; i < end; ++i) {
            if (is_cue_rom(dat.roms[i])) cue_rom = cue_rom ? cue_rom : &dat.roms[i];
            else bins.push_back(&dat.roms[i]);
        }
        first = end;
        if (bins.size() != tracks.size() || tracks.empty()) continue;
        DiscMatch match;
        match.game = bins.front()->game;
        std::vector<bool> used(bins.size(), false);
        for (const ContentHashes& track : tracks) {
            std::size_t k = 0;
            while (k < bins.size() && (used[k] || !rom_matches(*bins[k], track))) ++k;
            if (k == bins.size()) break;
            used[k] = true;
            match.roms.push_back(bins[k]->name);
        }
        if (match.roms.size() != tracks.size()) continue;
        if (cue_rom) {
            match.cue_rom = cue_rom->name;
            match.cue_same = rom_matches(*cue_rom, cue);
        }
        return match;
    }
    return std::nullopt;
}

}  // namespace redisc
