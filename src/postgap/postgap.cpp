#include "postgap/postgap.h"

#include <cstring>
#include <limits>
#include <string>

#include "platform/file.h"

namespace redisc {

namespace {

constexpr const char* kPspVerdict = "This is PSP UMD iso image file ,doesn't needed to Write a postgap ";
constexpr const char* kCdVerdict = "This is PS2 CD/DVDRIP iso image file ,already Write a postgap ";
constexpr const char* kDvdVerdict = "This is PS2 DVD iso  image file ,already Write a postgap ";

// The first bytes of an appended postgap; no terminator is written.
constexpr char kMarker[] = {'p', 'o', 's', 't', 'g', 'a', 'p'};

// The fixed head of the anchor: tag 2, version 2, checksum left 0, serial 0,
// CRC 0xB51E over bytes 16 to 2047 (which never change), CRC length 2032,
// location (filled in), then the two 32 KiB extents at sectors 32 and 48.
constexpr std::uint8_t kAnchorHead[32] = {
    0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xB5, 0xF0, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
};
constexpr std::size_t kAnchorLocationOffset = 12;

std::string too_large_text(const std::string& path) {
    return "Error: " + path + " has too many sectors for a postgap; its volume size would not fit in 32 bits";
}

// Reads the two identification bytes through `image`. A file too short to
// hold them is no image: the read fails rather than guessing a kind.
bool read_kind(File& image, ImageKind& kind) {
    std::uint8_t system_char = 0;
    std::uint8_t xa_mark = 0;
    if (!image.read_at(kSystemIdCharOffset, &system_char, 1) || !image.read_at(kCdXaMarkOffset, &xa_mark, 1))
        return false;
    kind = image_kind(system_char, xa_mark);
    return true;
}

// The postgap belongs at the end of an ISO image: a primary volume
// descriptor at sector 16 (whose volume size the append rewrites) and a
// whole number of sectors. Anything else (a compressed image, a raw BIN,
// random bytes) is refused before a byte of it changes.
Status check_iso_image(File& image) {
    const std::uint64_t length = image.size();
    if (image.failed()) return Status::io(image);
    std::string why;
    std::uint8_t head[6] = {};
    if (length < kPvdOffset + kSectorSize) {
        why = "no ISO 9660 primary volume descriptor at sector 16 (the file has " + std::to_string(length) + " bytes)";
    } else if (!image.read_at(kPvdOffset, head, sizeof head)) {
        return Status::io(image);
    } else if (head[0] != 1 || std::memcmp(head + 1, "CD001", 5) != 0) {
        why = "no ISO 9660 primary volume descriptor at sector 16";
    } else if (length % kSectorSize != 0) {
        why = "its size, " + std::to_string(length) + " bytes, is not a whole number of 2048-byte sectors";
    }
    if (why.empty()) return Status::done();
    return Status::failed("Error: " + image.path() + " is not an ISO image: " + why +
                          "; the postgap commands change ISO images only, and the file was left as it was");
}

// Appends the postgap at `length` (the old end of file), for a DVD image the
// anchor sector after it, and records the new volume size.
Status append_postgap(ConversionContext& ctx, File& image, ImageKind kind, std::uint64_t length) {
    const std::uint64_t sectors = length / kSectorSize;
    const bool dvd = kind != ImageKind::Ps2Cd;
    const std::uint64_t volume_size = sectors + kPostgapSectors + (dvd ? 1 : 0);
    if (volume_size > std::numeric_limits<std::uint32_t>::max()) return Status::failed(too_large_text(image.path()));

    // A failed or cancelled append is undone: the image is cut back to its old
    // end, so a full disk leaves it as it was rather than with part of a
    // postgap that the next check would take for image data. The descriptor
    // is written last, so it still holds the old volume size.
    auto undo = [&](Status why) {
        File again = File::open(image.path(), File::Mode::ReadWrite);
        if (again.is_open()) again.truncate(length);
        return why;
    };
    static constexpr std::uint8_t kZeroSector[kSectorSize] = {};
    if (!image.seek(length)) return Status::io(image);
    for (std::uint32_t k = 1; k <= kPostgapSectors; ++k) {
        if (!image.write(kZeroSector, kSectorSize)) return undo(Status::io(image));
        ctx.set_percent(k, kPostgapSectors);
        ctx.progress_step();
        if (ctx.stop_requested()) return undo(Status::cancelled());
    }
    if (!image.write_at(length, kMarker, sizeof kMarker)) return undo(Status::io(image));
    if (dvd) {
        const std::uint64_t anchor = sectors + kPostgapSectors;
        const auto sector = dvd_anchor_sector(static_cast<std::uint32_t>(anchor));
        if (!image.write_at(anchor * kSectorSize, sector.data(), sector.size())) return undo(Status::io(image));
    }
    std::uint8_t field[8];
    put_u32_both(field, static_cast<std::uint32_t>(volume_size));
    if (!image.write_at(kVolumeSizeOffset, field, sizeof field)) return undo(Status::io(image));
    return Status::done();
}

// The start both commands share: the image opened for update even though only
// two bytes are read here, so a read-only image is refused before anything
// else happens; its kind read; the bar shown.
Status begin(ConversionContext& ctx, const char* status, File& stream, ImageKind& kind) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, status);
    ctx.report(Phase::Started);
    stream = File::open(ctx.input_path(), File::Mode::ReadWrite);
    if (!stream.is_open()) return Status::failed(with_reason("Code 401 - Error Opening " + ctx.input_path(), last_open_error()));
    if (Status iso = check_iso_image(stream); !iso.ok()) return iso;
    if (!read_kind(stream, kind)) return Status::io(stream);
    ctx.progress_begin(kPostgapSectors, ProgressStrip::Green);
    return Status::done();
}

// After an append: the done text, the forced button off, the image closed
// before the done message (a failing close is a failed write), then the
// completion.
Status report_append(ConversionContext& ctx, File& image, const std::string& done) {
    ctx.set_pane(Pane::Status, done);
    if (!image.close()) return Status::io(image);
    ctx.set_pane(Pane::File, ctx.input_path());
    ctx.finish(done);
    ctx.set_pane(Pane::Percent, "0%");
    return Status::done();
}

Status check_postgap_body(ConversionContext& ctx) {
    File stream;
    ImageKind kind = ImageKind::Ps2Dvd;
    if (Status started = begin(ctx, "checking ISO postgap, please Wait", stream, kind); !started.ok()) return started;
    const std::string& path = ctx.input_path();

    File image;
    // The way out of every path that got past the open; `present` after
    // the verdict that the postgap is already there.
    auto end = [&](bool present) {
        ctx.end_busy();
        ctx.accept_drops();
        ctx.report(present ? Phase::Present : Phase::Completed);
        stream.close();
        image.close();
        ctx.progress_end();
        ctx.set_outcome(Outcome::Completed);
        return Status::done();
    };

    if (kind == ImageKind::PspUmd) {
        ctx.show_message(kPspVerdict + path);
        return end(false);
    }
    image = File::open(stream.path(), File::Mode::ReadWrite);
    if (!image.is_open()) return Status::failed(with_reason("Code 402 - Error Opening " + path, last_open_error()));
    ctx.begin_busy();

    std::uint8_t recorded[4];
    if (!image.read_at(kVolumeSizeOffset, recorded, sizeof recorded)) return Status::io(image);
    const std::uint64_t length = image.size();
    if (image.failed()) return Status::io(image);
    if (length / kSectorSize == get_u32_le(recorded)) {
        ctx.show_message((kind == ImageKind::Ps2Cd ? kCdVerdict : kDvdVerdict) + path);
        return end(true);
    }

    if (Status appended = append_postgap(ctx, image, kind, length); !appended.ok()) return appended;
    if (Status reported = report_append(ctx, image,
                                        kind == ImageKind::Ps2Cd ? "checking [cd] ISO done added postgap!"
                                                                 : "checking [dvd] ISO done added postgap!");
        !reported.ok())
        return reported;
    return end(false);
}

Status add_postgap_body(ConversionContext& ctx) {
    File stream;
    ImageKind kind = ImageKind::Ps2Dvd;
    if (Status started = begin(ctx, "adding ISO postgap, please Wait", stream, kind); !started.ok()) return started;
    const std::string& path = ctx.input_path();

    auto end = [&] {
        ctx.end_busy();
        ctx.report(Phase::Completed);
        ctx.accept_drops();
        stream.close();
        ctx.progress_end();
        ctx.set_outcome(Outcome::Completed);
        return Status::done();
    };

    if (kind == ImageKind::PspUmd) {
        ctx.show_message(kPspVerdict + path);
        return end();
    }
    File image = File::open(stream.path(), File::Mode::ReadWrite);
    if (!image.is_open()) return Status::failed(with_reason("Code 13000 - Error Opening " + path, last_open_error()));
    ctx.begin_busy();

    const std::uint64_t length = image.size();
    if (image.failed()) return Status::io(image);
    if (Status appended = append_postgap(ctx, image, kind, length); !appended.ok()) return appended;
    if (Status reported = report_append(
            ctx, image, kind == ImageKind::Ps2Cd ? "[cd] ISO done added postgap!" : "[dvd] ISO done added postgap!");
        !reported.ok())
        return reported;
    return end();
}

}  // namespace

ImageKind image_kind(std::uint8_t system_char, std::uint8_t xa_mark) {
    if (system_char == 0x53 && xa_mark == 0x43) return ImageKind::PspUmd;
    if (system_char == 0x4C && xa_mark == 0x43) return ImageKind::Ps2Cd;
    return ImageKind::Ps2Dvd;
}

std::array<std::uint8_t, kSectorSize> dvd_anchor_sector(std::uint32_t location) {
    std::array<std::uint8_t, kSectorSize> sector{};
    std::memcpy(sector.data(), kAnchorHead, sizeof kAnchorHead);
    put_u32_le(sector.data() + kAnchorLocationOffset, location);
    return sector;
}

void check_postgap(ConversionContext& ctx) { ctx.conclude(check_postgap_body(ctx)); }

void add_postgap(ConversionContext& ctx) { ctx.conclude(add_postgap_body(ctx)); }

}  // namespace redisc
