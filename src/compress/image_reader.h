// One way to read any image we know as the ISO it holds: plain ISO, raw
// MODE2/2352 BIN (its 2048 bytes of user data per sector), CSO (versions 0
// to 2), ZSO and DAX. A reader validates the whole header and index when it
// opens, so nothing is created for an input that cannot be read, and then
// yields the image unit by unit (sector, block or frame).
//
// Reading a unit has two steps so that decoding can move to other threads:
// `fetch` reads the unit's stored bytes from the file on the caller's thread,
// `decode` turns them into image bytes touching nothing but its arguments
// (and the codecs the calling thread owns). Both report a typed ReadError;
// each command maps it to its own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "cdrom/disc.h"
#include "compress/block_io.h"
#include "compress/codec.h"
#include "image_format/image_format.h"
#include "platform/file.h"

namespace redisc {

// Why a reader refused its input or one unit of it.
struct ReadError {
    enum class Kind {
        None,
        Io,              // a read failed: `text` is "Error reading <path>: <reason>"
        Shrunk,          // the file became shorter while it was read
        ShortHeader,     // shorter than its header
        BadMagic,        // not the format asked for
        BadField,        // a header field out of range: `text` names it, `value` holds it
        UnknownVersion,  // `value`: the version
        IndexShort,      // the index or tables reach past the end of the file
        OutOfMemory,     // the index does not fit in memory
        StoredLength,    // a unit's stored length is impossible: `value` (negative when `backwards`)
        PastEnd,         // a unit's stored data reach past the end of the file
        Damaged,         // the codec refused the data: `text` is its message
        Unended,         // the data do not end within the unit size
        DecodedSize,     // the unit decodes to `value` bytes instead of `expected`
        BadMap,          // a map entry (or the map's checksum) is impossible: `text` names the entry
        NeedsParent,     // a child image whose parent was not found or is not it: `text` says which
        Checksum,        // the content does not give the checksum the file keeps: `text` says which
        CueSheet,        // the cue sheet cannot be used: `text` says why, naming the cue and its line
    };
    Kind kind = Kind::None;
    std::uint64_t unit = 0;
    std::uint64_t value = 0;
    std::uint64_t expected = 0;
    bool backwards = false;  // StoredLength: the next entry lies before this one
    Method method = Method::Stored;
    std::string text;
    // open_image: the format the file's magic names, when that format's
    // reader refused it (a damaged CHD is still a CHD).
    std::optional<ImageFormat> format;

    bool ok() const { return kind == Kind::None; }
};

// Bytes by position. The readers take their input through this, from a file
// or, for the fuzz targets and tests, from memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The file's path, for messages.
    virtual const std::string& name() const = 0;
    // The length when opened.
    virtual std::uint64_t size() const = 0;
    // Up to n bytes at offset, valid until the next call; `got` is below n
    // only at the end. nullptr after a failed read (see error_text()).
    virtual const std::uint8_t* fetch(std::uint64_t offset, std::size_t n, std::size_t& got) = 0;
    // n bytes at offset copied to `out`, leaving what fetch reads through
    // as it is: for a read far behind the others (a reference back to data
    // read long ago). False after a failed or short read (see error_text()).
    virtual bool read_apart(std::uint64_t offset, std::size_t n, std::uint8_t* out);
    // After a short fetch: the source is now shorter than when it was opened.
    virtual bool shrank() { return false; }
    // "Error reading <path>: <reason>" after a failed read.
    virtual std::string error_text() const { return {}; }
};

class FileSource final : public ByteSource {
public:
    // Empty when the file cannot be opened (last_open_error() tells why).
    static std::unique_ptr<FileSource> open(const std::string& path);
    // Takes over a file that is already open.
    static std::unique_ptr<FileSource> adopt(File file);
    // The window reads through the file member: never copied or moved.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    const std::string& name() const override { return file_.path(); }
    std::uint64_t size() const override { return size_; }
    const std::uint8_t* fetch(std::uint64_t offset, std::size_t n, std::size_t& got) override;
    bool read_apart(std::uint64_t offset, std::size_t n, std::uint8_t* out) override;
    bool shrank() override;
    std::string error_text() const override;
    File& file() { return file_; }

private:
    explicit FileSource(File file);

    File file_;
    std::uint64_t size_ = 0;
    ChunkReader reader_;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(std::string name, const std::uint8_t* data, std::size_t size)
        : name_(std::move(name)), data_(data), size_(size) {}

    const std::string& name() const override { return name_; }
    std::uint64_t size() const override { return size_; }
    const std::uint8_t* fetch(std::uint64_t offset, std::size_t n, std::size_t& got) override;

private:
    std::string name_;
    const std::uint8_t* data_;
    std::size_t size_;
};

// The input at `path`: the file, or the entry of an archive an
// ARCHIVE/ENTRY path names (platform/archive.h), streamed out of the
// archive. Empty with `reason` (the system's or the archive's words) when
// it cannot be opened.
std::unique_ptr<ByteSource> open_source(const std::string& path, std::string& reason);

// n bytes at offset copied to `out`. False after a failed read, or one that
// ends early ("Error reading <name>: unexpected end of file"), with the
// text in `error`.
bool read_exact(ByteSource& source, std::uint64_t offset, std::uint8_t* out, std::size_t n, std::string& error);

// The first bytes of the source, where the formats' magic and a raw
// sector's sync and mode stand: up to the raw mode byte, `got` saying how
// many there are. Nothing after a failed read, with the text in `error`.
const std::uint8_t* fetch_head(ByteSource& source, std::size_t& got, ReadError& error);

// What info shows of a format's own header and index, field by field in
// the order shown; the inspecting side decides how (lines or JSON).
class ImageDescription {
public:
    virtual ~ImageDescription() = default;
    virtual void number(std::string_view name, std::uint64_t value) = 0;
    virtual void text(std::string_view name, const std::string& value) = 0;
    // A list of areas, each a first unit and a count.
    virtual void areas(std::string_view name, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& list) = 0;
};

// How many units of an image are stored each way (a survey of its index).
using UnitsByMethod = std::map<Method, std::uint64_t>;

// One unit as stored, ready for decode: filled by fetch, reused between units.
struct StoredUnit {
    std::uint64_t index = 0;
    Method method = Method::Stored;
    std::vector<std::uint8_t> data;  // the stored bytes (`stored` of them are valid)
    std::size_t stored = 0;
    std::uint32_t unit_size = 0;     // what a whole unit decodes to
    // Image bytes the unit gives: the unit size, or less for the last unit.
    // A short last unit may also decode to a whole unit whose bytes past
    // `length` are zeros: writers pad the image's tail.
    std::uint32_t length = 0;
    // Trailing bytes of the stored data that may be alignment padding rather
    // than part of an LZ4 block (which cannot say where it ends).
    std::uint32_t slack = 0;
    ReadError error;

    // A unit stored as it is holds its image bytes already: they are written
    // from here, without the copy decode makes.
    bool holds_image() const { return error.ok() && method == Method::Stored && stored >= length; }
};

class ImageReader {
public:
    virtual ~ImageReader() = default;

    ImageFormat format() const { return format_; }
    const std::string& path() const { return source_->name(); }
    // Bytes of the image the file holds.
    std::uint64_t size() const { return size_; }
    std::uint32_t unit_size() const { return unit_size_; }
    std::uint64_t unit_count() const { return (size_ + unit_size_ - 1) / unit_size_; }
    // Image bytes unit j gives: the unit size, or what is left for the last one.
    std::uint32_t unit_length(std::uint64_t j) const;

    // Reads unit j's stored bytes; false with unit.error set.
    virtual bool fetch(std::uint64_t j, StoredUnit& unit) = 0;
    // Turns a fetched unit into its image bytes at `out`, which has room for
    // unit_size() bytes, checking the decoded size (the unit's length, or a
    // whole unit zero past it for a short last one); false with unit.error
    // set. Safe on any thread with its own Decoders.
    static bool decode(StoredUnit& unit, Decoders& codecs, std::uint8_t* out);
    // Both steps at once.
    bool read_unit(std::uint64_t j, StoredUnit& unit, Decoders& codecs, std::uint8_t* out);

    ByteSource& source() { return *source_; }
    // Bytes at the end of the file that belong to no unit and are left out of
    // the image: a raw dump cut inside a sector.
    virtual std::uint64_t trailing_bytes() const { return 0; }
    // The whole index checked without reading a unit: every unit's stored
    // bytes where the file holds them, and of a length the format allows.
    // The first fault, or none (a plain image has no index; a CHD's map is
    // checked as it opens).
    virtual ReadError check_index() { return {}; }
    // The format's header and index for info: nothing for a plain image.
    virtual void describe(ImageDescription& /*out*/, const UnitsByMethod& /*stored*/) const {}
    // The checks a format keeps of itself beyond decoding (a CHD's SHA-1s),
    // run on `threads` workers: the first fault, or none; `checked` says
    // what was checked (empty: the format keeps nothing of the kind).
    // `content_sha1`: the SHA-1 (hex) of the whole content when a pass has
    // just read every unit of it, so a format whose check covers the same
    // bytes need not decode them again.
    virtual ReadError check_integrity(unsigned /*threads*/, std::string& checked,
                                      const std::string& /*content_sha1*/ = {}) {
        checked.clear();
        return {};
    }

protected:
    ImageReader(ImageFormat format, std::unique_ptr<ByteSource> source, std::uint64_t size, std::uint32_t unit_size)
        : format_(format), source_(std::move(source)), size_(size), unit_size_(unit_size) {}

    // Sets up `unit` for unit j: no error, stored as it is, its sizes.
    void begin_unit(std::uint64_t j, StoredUnit& unit) const;
    // Copies `n` bytes at `offset` into unit.data; false with PastEnd,
    // Shrunk or Io in unit.error when they are not all there.
    bool fetch_bytes(std::uint64_t offset, std::size_t n, StoredUnit& unit);

    ImageFormat format_;
    std::unique_ptr<ByteSource> source_;
    std::uint64_t size_;
    std::uint32_t unit_size_;
};

// A plain ISO image in units of 2048-byte sectors (or of `unit_size`
// bytes), a partial last unit included.
class IsoReader final : public ImageReader {
public:
    explicit IsoReader(std::unique_ptr<ByteSource> source, std::uint32_t unit_size = 2048);
    bool fetch(std::uint64_t j, StoredUnit& unit) override;
};

// A raw CD image read as the ISO of its first data track: the 2048 bytes of
// user data of each of the track's frames from its INDEX 01 on (at byte 24 of
// a MODE2/2352 frame, 16 of MODE1/2352, the whole MODE1/2048 frame). A bare
// MODE2/2352 BIN is a disc of one track filling its file (the bytes of a
// sector the file ends inside are trailing_bytes()); a cue sheet's disc is
// read from its track's own file.
class BinReader final : public ImageReader {
public:
    static std::unique_ptr<BinReader> open(std::unique_ptr<ByteSource> source, ReadError& error);
    // The first data track of a disc read from its cue sheet (CueSheet when
    // it has none; Io when the track's file cannot be opened).
    static std::unique_ptr<BinReader> open_disc(cdrom::Disc disc, ReadError& error);
    bool fetch(std::uint64_t j, StoredUnit& unit) override;
    std::uint64_t trailing_bytes() const override;

    // The disc: the cue sheet's tracks, or the one track of a bare BIN.
    const cdrom::Disc& disc() const { return disc_; }
    // The track read.
    const cdrom::Track& track() const { return disc_.tracks[track_]; }

private:
    BinReader(std::unique_ptr<ByteSource> source, cdrom::Disc disc, std::size_t track);

    cdrom::Disc disc_;
    std::size_t track_ = 0;
    std::uint64_t first_ = 0;        // the file offset of the frame at INDEX 01
    std::uint32_t stride_ = 0;       // bytes of a frame in the file
    std::uint32_t user_offset_ = 0;  // of the user data in a frame
};

}  // namespace redisc
