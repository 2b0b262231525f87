/*
 * Works out an ISO 9660 image's DiscKind, game id and title. identify_disc reads the primary
 * descriptor sector for a system character and an XA mark, and falls back to the application id.
 * If the descriptor is valid, it looks for SYSTEM.CNF, whose boot line gives the id through
 * boot2_file and game_id_from_boot_file, or for PSP_GAME/PARAM.SFO, read by parse_param_sfo for
 * DISC_ID and TITLE. An I/O failure ends it with that status, while a missing or damaged file only
 * leaves the identity less complete.
 */
#include "inspect/disc_id.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "iso/iso9660.h"
#include "platform/sector.h"

namespace redisc {

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// PARAM.SFO: a header, an index of 16-byte entries, a key table and a data table.
constexpr std::uint32_t kSfoMagic = 0x46535000;  // "\0PSF"
constexpr std::size_t kSfoHeader = 20;
constexpr std::size_t kSfoEntry = 16;
constexpr std::uint16_t kFormatUtf8Special = 0x0004;
constexpr std::uint16_t kFormatUtf8 = 0x0204;
constexpr std::uint16_t kFormatInt32 = 0x0404;

// Far more than any SYSTEM.CNF or PARAM.SFO holds.
constexpr std::size_t kIdentityFileLimit = 64 * 1024;
}  // namespace

DiscKind disc_kind(std::uint8_t system_char, std::uint8_t xa_mark) {
    // 'S' decides alone. 'L' needs the XA mark to be 'C' or 0, and any other mark gives Unknown.
    if (system_char == 'S') return DiscKind::PspUmd;
    if (system_char == 'L' && xa_mark == 'C') return DiscKind::Ps2Cd;
    if (system_char == 'L' && xa_mark == 0) return DiscKind::Ps2Dvd;
    return DiscKind::Unknown;
}

bool is_ps2(DiscKind kind) { return kind == DiscKind::Ps2Cd || kind == DiscKind::Ps2Dvd; }

const char* disc_kind_name(DiscKind kind) {
    switch (kind) {
        case DiscKind::Ps2Cd: return "PS2 CD";
        case DiscKind::Ps2Dvd: return "PS2 DVD";
        case DiscKind::PspUmd: return "PSP UMD";
        case DiscKind::Unknown: break;
    }
    return "unknown";
}

Status identify_disc(iso::SectorSource& source, DiscIdentity& identity) {
    identity = {};
    iso::Volume volume(source);
    // An image too short to hold the descriptor sector is Unknown, which is not an error.
    if (volume.sector_count() <= iso::kPrimarySector) return Status::done();
    std::uint8_t pvd_sector[kSectorSize];
    if (!volume.read(iso::kPrimarySector, 1, pvd_sector)) return volume.fault().io;
    // The offsets are positions in the disc; subtracting kPvdOffset indexes this one sector.
    const std::uint8_t xa_mark = pvd_sector[kCdXaMarkOffset - kPvdOffset];
    identity.kind = disc_kind(pvd_sector[kSystemIdCharOffset - kPvdOffset], xa_mark);
    if (identity.kind == DiscKind::Unknown) {
        // The application id the loaders test: "PLAYSTATION" or "PSP GAME".
        const std::uint8_t* application = pvd_sector + (kApplicationIdOffset - kPvdOffset);
        if (std::memcmp(application, "PSP", 3) == 0) identity.kind = DiscKind::PspUmd;
        else if (std::memcmp(application, "PLA", 3) == 0) identity.kind = xa_mark == 'C' ? DiscKind::Ps2Cd : DiscKind::Ps2Dvd;
    }
    // A kind may already have been set even when the descriptor check fails.
    identity.has_descriptor = pvd_sector[0] == 1 && std::memcmp(pvd_sector + 1, "CD001", 5) == 0;
    if (!identity.has_descriptor) return Status::done();
    iso::PrimaryDescriptor pvd;
    if (!volume.read_primary(pvd)) return volume.fault().io;
    identity.volume_sectors = pvd.volume_sectors;

    // The file that names the game; an image of unknown kind may hold either.
    const bool ps2 = identity.kind == DiscKind::Ps2Cd || identity.kind == DiscKind::Ps2Dvd;
    const bool psp = identity.kind == DiscKind::PspUmd;
    iso::DirectoryRecord record;
    std::vector<std::uint8_t> data;
    auto read_named = [&](std::string_view path) -> bool {
        return volume.find(pvd, path, record) && !record.is_directory() &&
               volume.read_file(record, kIdentityFileLimit, data);
    };
    // A missing or damaged file is passed over; only a fault with no damage but a failed I/O
    // status ends identification.
    auto io_failed = [&] { return volume.fault().damage == iso::Damage::None && !volume.fault().io.ok(); };
    bool boots_ps2 = false, psp_files = false;
    // SYSTEM.CNF is not looked for when the kind is already PspUmd.
    if (!psp) {
        if (read_named("SYSTEM.CNF")) {
            const std::string text(data.begin(), data.end());
            if (std::optional<std::string> boot = boot2_file(text)) {
                identity.game_id = game_id_from_boot_file(*boot);
                boots_ps2 = true;
            }
        } else if (io_failed()) {
            return volume.fault().io;
        }
    }
    // PARAM.SFO is tried only when the kind is not a PS2 one and SYSTEM.CNF gave no id.
    if (!ps2 && !identity.game_id) {
        if (read_named("PSP_GAME/PARAM.SFO")) {
            psp_files = true;
            if (auto entries = parse_param_sfo(data.data(), data.size())) {
                if (auto id = entries->find("DISC_ID"); id != entries->end() && !id->second.empty())
                    identity.game_id = id->second;
                if (auto title = entries->find("TITLE"); title != entries->end() && !title->second.empty())
                    identity.title = title->second;
            }
        } else if (io_failed()) {
            return volume.fault().io;
        }
    }
    if (identity.kind == DiscKind::Unknown) {
        // Merely finding UMD_DATA.BIN marks an unknown image as PspUmd, when no boot line or
        // PARAM.SFO was found.
        if (!boots_ps2 && !psp_files && volume.find(pvd, "UMD_DATA.BIN", record) && !record.is_directory())
            psp_files = true;
        else if (io_failed())
            return volume.fault().io;
        // A boot line makes it a PS2 kind, with the XA mark choosing CD or DVD as in disc_kind.
        if (boots_ps2) identity.kind = xa_mark == 'C' ? DiscKind::Ps2Cd : DiscKind::Ps2Dvd;
        else if (psp_files) identity.kind = DiscKind::PspUmd;
    }
    return Status::done();
}

std::optional<std::string> boot2_file(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The "BOOT2" prefix is matched case-sensitively, and a line without '=' is passed over.
        if (line.size() < 5 || line.substr(0, 5) != "BOOT2") continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view path = trim(line.substr(eq + 1));
        // The device, then the file in the disc's root: "cdrom0:\SLUS_209.46;1".
        const std::size_t colon = path.find(':');
        if (colon != std::string_view::npos) path.remove_prefix(colon + 1);
        while (!path.empty() && (path.front() == '\\' || path.front() == '/')) path.remove_prefix(1);
        const std::size_t version = path.find(';');
        if (version != std::string_view::npos) path = path.substr(0, version);
        // The first BOOT2 line decides: an empty path gives nothing rather than trying later
        // lines.
        if (path.empty()) return std::nullopt;
        return std::string(path);
    }
    return std::nullopt;
}

std::string game_id_from_boot_file(std::string_view boot_file) {
    // The last component, without its separators: SLUS_209.46 -> SLUS-20946.
    const std::size_t sep = boot_file.find_last_of("\\/");
    if (sep != std::string_view::npos) boot_file.remove_prefix(sep + 1);
    std::string id;
    // '_' and '-' both become '-', '.' is dropped, and the rest is upper-cased.
    for (char c : boot_file) {
        if (c == '_' || c == '-')
            id += '-';
        else if (c != '.')
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

std::optional<std::map<std::string, std::string>> parse_param_sfo(const std::uint8_t* data, std::size_t size) {
    if (size < kSfoHeader || get_u32_le(data) != kSfoMagic) return std::nullopt;
    const std::uint64_t keys = get_u32_le(data + 8);
    const std::uint64_t values = get_u32_le(data + 12);
    const std::uint64_t count = get_u32_le(data + 16);
    // The count is bounded so the whole index fits in `size`, and both table offsets must lie
    // within it.
    if (count > (size - kSfoHeader) / kSfoEntry || keys > size || values > size) return std::nullopt;
    std::map<std::string, std::string> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = data + kSfoHeader + i * kSfoEntry;
        const std::uint64_t key_at = keys + get_u16_le(entry);
        const std::uint16_t format = get_u16_le(entry + 2);
        const std::uint64_t length = get_u32_le(entry + 4);
        const std::uint64_t value_at = values + get_u32_le(entry + 12);
        // Each entry's key and value must lie inside the data; a key with no NUL ends at the end
        // of the data.
        if (key_at >= size || value_at > size || length > size - value_at) return std::nullopt;
        std::string key;
        for (std::uint64_t k = key_at; k < size && data[k] != 0; ++k) key += static_cast<char>(data[k]);
        const char* value = reinterpret_cast<const char*>(data + value_at);
        // Integers are given in decimal. Entries of other formats are left out, and a repeated key
        // keeps its last value.
        if (format == kFormatInt32 && length >= 4) {
            entries[key] = std::to_string(get_u32_le(data + value_at));
        } else if (format == kFormatUtf8 || format == kFormatUtf8Special) {
            std::string text(value, static_cast<std::size_t>(length));
            const std::size_t nul = text.find('\0');
            // A text value ends at its first NUL, since lengths may include padding.
            if (nul != std::string::npos) text.resize(nul);
            entries[key] = text;
        }
    }
    return entries;
}

}  // namespace redisc
