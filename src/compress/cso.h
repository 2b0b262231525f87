// The CSO and ZSO layout, shared by their writers (iso2cso, iso2zso) and
// their reader (cso2iso, zso2iso, and every command that reads any format).
//
//   0  4  magic "CISO" (CSO) or "ZISO" (ZSO)
//   4  4  header size: 0 or 24 (version 2: must be 24)
//   8  8  total bytes of the uncompressed image
//  16  4  block size: a power of two from 2048 to 1 MiB
//  20  1  version: CSO 0 to 2, ZSO 1
//  21  1  alignment: index positions are stored shifted right by this
//  22  2  reserved
//  24     index: N + 1 entries of 32 bits, N = total bytes / block size
//         rounded up; bits 0-30 a block's position, bit 31 its method (see
//         FORMATS.md); entry N ends the data.
#pragma once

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

namespace redisc::cso {

inline constexpr std::uint8_t kMagic[4] = {'C', 'I', 'S', 'O'};
inline constexpr std::uint8_t kZsoMagic[4] = {'Z', 'I', 'S', 'O'};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kHeaderSizeOffset = 4;
inline constexpr std::size_t kTotalBytesOffset = 8;
inline constexpr std::size_t kBlockSizeOffset = 16;
inline constexpr std::size_t kVersionOffset = 20;
inline constexpr std::size_t kAlignOffset = 21;
inline constexpr std::size_t kReservedOffset = 22;
inline constexpr std::size_t kHeaderSize = 24;
static_assert(kHeaderSizeOffset == kMagicOffset + sizeof kMagic);
static_assert(kTotalBytesOffset == kHeaderSizeOffset + 4);
static_assert(kBlockSizeOffset == kTotalBytesOffset + 8);
static_assert(kVersionOffset == kBlockSizeOffset + 4);
static_assert(kAlignOffset == kVersionOffset + 1);
static_assert(kReservedOffset == kAlignOffset + 1);
static_assert(kHeaderSize == kReservedOffset + 2);

// Bit 31 of an index entry: stored as it is (CSO v0/v1, ZSO), LZ4 (CSO v2).
inline constexpr std::uint32_t kFlag = 0x80000000u;
inline constexpr std::uint32_t kRawFlag = kFlag;
inline constexpr std::uint32_t kPositionMask = 0x7FFFFFFFu;
inline constexpr std::uint32_t kBlockSize = 2048;  // what our writers write
inline constexpr std::uint32_t kMinBlockSize = 2048;
inline constexpr std::uint32_t kMaxBlockSize = 1u << 20;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kVersion2 = 2;
inline constexpr std::uint8_t kMaxCsoVersion = 2;
inline constexpr std::uint8_t kZsoVersion = 1;
// Larger shifts would leave no room in a 64-bit file position.
inline constexpr unsigned kMaxAlign = 32;

enum class Kind { Cso, Zso };

struct Header {
    Kind kind = Kind::Cso;
    std::uint32_t header_size = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t block_size = kBlockSize;
    std::uint8_t version = kVersion;
    std::uint8_t align = 0;
};

void encode(const Header& header, std::uint8_t* out);  // kHeaderSize bytes
// True for "CISO" and "ZISO".
bool has_magic(const std::uint8_t* in);
Header decode(const std::uint8_t* in);
// CSO or ZSO, by the magic.
Kind decode_kind(const std::uint8_t* in);
// The header's fields as info shows them.
void describe_header(const Header& header, ImageDescription& out);
// Whole and partial blocks of an image.
inline std::uint64_t block_count(std::uint64_t total, std::uint32_t block_size) {
    return total / block_size + (total % block_size != 0 ? 1 : 0);
}

// The smallest alignment under which every position of a file of `blocks`
// blocks of 2048 bytes fits the 31 bits of an index entry, in the worst case
// of every block stored raw. 0 for every image below about 2 GiB.
unsigned alignment_for(std::uint64_t blocks);

// Reads CSO versions 0 to 2 and ZSO version 1.
class Reader final : public ImageReader {
public:
    // Validates the header field by field and reads the whole index; empty
    // with `error` set when either is refused.
    static std::unique_ptr<Reader> open(std::unique_ptr<ByteSource> source, ReadError& error);

    const Header& header() const { return header_; }
    bool fetch(std::uint64_t j, StoredUnit& unit) override;
    ReadError check_index() override;
    void describe(ImageDescription& out, const UnitsByMethod& stored) const override;

private:
    Reader(std::unique_ptr<ByteSource> source, const Header& header);
    // Where block j's stored bytes lie and how they are stored, from the
    // index alone; false with unit.error set.
    bool locate(std::uint64_t j, StoredUnit& unit, std::uint64_t& start, std::uint64_t& want) const;

    Header header_;
    std::vector<std::uint32_t> index_;
};

// Compresses one block (a worker's part); it is stored as it is when the
// result is not smaller.
void pack_block(PackJob& job, Encoder& encoder);

// Writes a CSO v1 (header size 0, as iso2cso always has) or a ZSO (header
// size 24) of 2048-byte blocks. The header and a zero index go first, the
// blocks follow in order, each padded to the alignment, and the index is
// written over the placeholder at the end.
class Writer {
public:
    Writer(Kind kind, std::uint64_t total_bytes);

    // False when the image is too large for 31-bit positions even at the
    // largest alignment.
    bool fits() const { return align_ <= 11; }
    std::uint64_t block_count() const { return blocks_; }
    unsigned align() const { return align_; }
    // The size of the file so far.
    std::uint64_t position() const { return position_; }

    // Allocates the index (false with `out_of_memory`) and writes the header
    // and the placeholder (false with the file's error).
    bool begin(File& out, bool& out_of_memory);
    // Appends the next block's stored bytes; `flag` sets bit 31 of its entry.
    bool add(const std::uint8_t* data, std::size_t n, bool flag);
    // Zeros after the last block up to a whole number of 2048-byte sectors,
    // for tools that copy a file in sectors and cut off a part of one.
    void pad_to_sector(bool pad) { pad_to_sector_ = pad; }
    // Writes the terminator, the padding and the index.
    bool finish();

private:
    Kind kind_;
    std::uint64_t total_;
    std::uint64_t blocks_;
    unsigned align_;
    std::uint64_t position_ = 0;
    std::uint64_t next_ = 0;  // the block add() stores next
    bool pad_to_sector_ = false;
    std::vector<std::uint32_t> index_;
    File* file_ = nullptr;
    std::unique_ptr<ChunkWriter> writer_;
};

// The writer of a CSO v1 or a ZSO of an image of `size` bytes; empty with
// `refused` saying why when its index cannot reach the image's end.
std::unique_ptr<ImageWriter> make_image_writer(Kind kind, std::uint64_t size, const WriterSettings& settings,
                                               std::string& refused);

}  // namespace redisc::cso
