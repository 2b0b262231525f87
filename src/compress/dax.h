// The DAX layout, shared by its writer (iso2dax), the NC area search and its
// reader (dax2iso, and every command that reads any format).
//
//   0  4  magic "DAX\0"
//   4  4  total size T of the uncompressed image
//   8  4  version: 1 with NC areas, 0 without; readers take 0 and 1
//  12  4  NC area count n, 0 to 192
//  16 16  reserved
//  32     frame offsets, F entries of 32 bits (F = T / 8192, rounded up)
//         frame lengths, F entries of 16 bits
//         NC table, 192 entries of (start frame, frame count), only when n > 0
//         stored frames: NC frames as their 8192 bytes, others as zlib streams
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compress/block_io.h"
#include "compress/image_reader.h"
#include "compress/pack_job.h"
#include "platform/file.h"

namespace redisc {
class ImageWriter;
struct WriterSettings;
}  // namespace redisc

namespace redisc::dax {

inline constexpr std::uint8_t kMagic[4] = {'D', 'A', 'X', 0};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kTotalSizeOffset = 4;
inline constexpr std::size_t kVersionOffset = 8;
inline constexpr std::size_t kNcCountOffset = 12;
inline constexpr std::size_t kReservedOffset = 16;
inline constexpr std::size_t kReservedSize = 16;
inline constexpr std::size_t kHeaderSize = 32;
static_assert(kTotalSizeOffset == kMagicOffset + sizeof kMagic);
static_assert(kVersionOffset == kTotalSizeOffset + 4);
static_assert(kNcCountOffset == kVersionOffset + 4);
static_assert(kReservedOffset == kNcCountOffset + 4);
static_assert(kHeaderSize == kReservedOffset + kReservedSize);

inline constexpr std::uint32_t kFrameSize = 8192;
// Room for one compressed frame: compress2 never needs more for 8192 bytes.
inline constexpr std::uint32_t kMaxStoredSize = kFrameSize + 1024;
inline constexpr std::uint32_t kMaxVersion = 1;
inline constexpr std::size_t kNcEntries = 192;
inline constexpr std::size_t kNcEntrySize = 8;
inline constexpr std::size_t kNcTableSize = kNcEntries * kNcEntrySize;
static_assert(kNcTableSize == 1536);
static_assert(kMaxStoredSize <= 0xFFFF, "frame lengths are 16-bit");

struct Header {
    std::uint32_t total_size = 0;
    std::uint32_t version = 0;
    std::uint32_t nc_count = 0;
};

void encode(const Header& header, std::uint8_t* out);  // kHeaderSize bytes
bool has_magic(const std::uint8_t* in);
Header decode(const std::uint8_t* in);
// The header's fields as info shows them.
void describe_header(const Header& header, ImageDescription& out);

// Whole and partial frames of an image of `total` bytes.
inline std::uint64_t frame_count(std::uint64_t total) { return (total + kFrameSize - 1) / kFrameSize; }

struct NcArea {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

using NcTable = std::array<NcArea, kNcEntries>;

void encode_nc_table(const NcTable& table, std::uint8_t* out);  // kNcTableSize bytes
void decode_nc_table(const std::uint8_t* in, NcTable& table);

// True when frame j lies in one of the first n areas of the table.
bool is_nc_frame(std::uint32_t j, const NcTable& table, std::uint32_t n);

// Reads DAX versions 0 and 1. A last frame that decodes to a whole 8192
// bytes is taken when its bytes past the image's end are zeros.
class Reader final : public ImageReader {
public:
    // Validates the header and reads the tables; empty with `error` set when
    // either is refused.
    static std::unique_ptr<Reader> open(std::unique_ptr<ByteSource> source, ReadError& error);

    const Header& header() const { return header_; }
    bool is_nc(std::uint64_t j) const { return is_nc_frame(static_cast<std::uint32_t>(j), table_, header_.nc_count); }
    bool fetch(std::uint64_t j, StoredUnit& unit) override;
    ReadError check_index() override;
    void describe(ImageDescription& out, const UnitsByMethod& stored) const override;

private:
    Reader(std::unique_ptr<ByteSource> source, const Header& header);
    // Where frame j's stored bytes lie and how they are stored, from the
    // tables alone; false with unit.error set.
    bool locate(std::uint64_t j, StoredUnit& unit, std::uint64_t& offset, std::uint32_t& length) const;

    Header header_;
    std::vector<std::uint8_t> tables_;  // offsets, then lengths
    NcTable table_{};
};

// Compresses one frame (a worker's part); an NC frame (raw set before) is
// completed to a whole frame and stored as it is.
void pack_frame(PackJob& job, Encoder& zlib);

// Writes a DAX: the header, both tables as placeholders and the NC table go
// first, the frames follow in order, and the tables are written with their
// values at the end.
class Writer {
public:
    Writer(std::uint32_t total_size, const NcTable& table, std::uint32_t nc_count);

    std::uint64_t frame_count() const { return frames_; }
    // The size of the file so far.
    std::uint64_t position() const { return position_; }

    bool begin(File& out);
    enum class Added { Ok, WriteFailed, PastFourGiB };
    // Appends the next frame's stored bytes (at most kMaxStoredSize).
    Added add(const std::uint8_t* data, std::size_t n);
    // Flushes the frames; false with the file's error.
    bool flush();
    // Seeks back to the tables: false when the file cannot be positioned.
    bool seek_tables();
    bool write_tables();

private:
    Header header_;
    const NcTable& table_;
    std::uint64_t frames_;
    std::uint64_t position_ = 0;
    std::uint64_t next_ = 0;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint16_t> lengths_;
    File* file_ = nullptr;
    std::unique_ptr<ChunkWriter> writer_;
};

// The writer of a DAX of an image of `size` bytes; empty with `refused`
// saying why when DAX cannot hold it (4 GiB or more).
std::unique_ptr<ImageWriter> make_image_writer(std::uint64_t size, const WriterSettings& settings,
                                               std::string& refused);

}  // namespace redisc::dax
