// The CHD version 5 reader over a fuzzed file in memory: the header, the
// metadata chain, the map (both variants, pseudo-types and repeats) and
// every unit fetched and decoded, then verify. A file the reader opens has
// the header the format allows; a unit it refuses comes back with a typed
// error naming that unit; a unit it accepts gives exactly its image bytes;
// verify ends in a verdict of its own kinds. A child's parent is never
// found here: it is refused naming the parent.
#include <memory>
#include <vector>

#include "chd/format.h"
#include "chd/reader.h"
#include "compress/image_reader.h"
#include "harness.h"

using namespace redisc;
using Kind = ReadError::Kind;

namespace {

// Image bytes decoded per input at most: a header may name a huge image
// whose hunks all refer to one stored hunk.
constexpr std::uint64_t kDecodeBudget = 32u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadError error;
    chd::OpenOptions options;
    options.parent_path = "/nonexistent/parent.chd";
    std::unique_ptr<chd::ChdReader> reader =
        chd::ChdReader::open(std::make_unique<MemorySource>("game.chd", data, size), error, options);
    if (!reader) {
        fuzz::expect(error.kind == Kind::ShortHeader || error.kind == Kind::BadMagic || error.kind == Kind::BadField ||
                         error.kind == Kind::UnknownVersion || error.kind == Kind::IndexShort ||
                         error.kind == Kind::OutOfMemory || error.kind == Kind::BadMap ||
                         error.kind == Kind::PastEnd || error.kind == Kind::NeedsParent,
                     "the file refused without a reason of its header, metadata or map");
        if (error.kind == Kind::NeedsParent)
            fuzz::expect(size >= chd::kHeaderSize && !chd::is_zero(chd::decode(data).parent_sha1),
                         "a parent asked for by a file that names none");
        return 0;
    }
    fuzz::expect(error.ok(), "a reader came with an error");

    // What opened is a version 5 header of sizes the format allows.
    fuzz::expect(size >= chd::kHeaderSize && chd::has_magic(data), "opened without the magic");
    const chd::Header h = chd::decode(data);
    fuzz::expect(h.version == 5 && h.length == chd::kHeaderSize, "opened another version or header length");
    fuzz::expect(h.hunk_bytes > 0 && h.hunk_bytes <= chd::kMaxHunkBytes && h.unit_bytes > 0 &&
                     h.hunk_bytes % h.unit_bytes == 0,
                 "opened a hunk size that is not whole units");
    fuzz::expect(!h.has_parent(), "opened a child without its parent");
    bool ended = false;
    for (std::uint32_t c : h.codecs) {
        fuzz::expect(c == 0 || (!ended && chd::known_codec(c)), "opened a codec slot the format does not allow");
        ended = ended || c == 0;
    }
    fuzz::expect(reader->size() > 0 && reader->size() <= h.logical_bytes, "the image is not within the logical bytes");
    fuzz::expect(reader->cd() || (reader->size() == h.logical_bytes && reader->unit_size() == h.hunk_bytes),
                 "a DVD-style image is not its hunks");
    fuzz::expect(!reader->cd() || (reader->unit_size() % 2048 == 0 && reader->size() % 2048 == 0),
                 "a CD-style image is not whole 2048-byte sectors");

    Decoders codecs;
    StoredUnit unit;
    std::vector<std::uint8_t> out(reader->unit_size());
    std::uint64_t decoded = 0;
    const std::uint64_t units = reader->unit_count();
    for (std::uint64_t j = 0; j < units && decoded <= kDecodeBudget; ++j) {
        const std::uint32_t length = reader->unit_length(j);
        fuzz::expect(length > 0 && length <= reader->unit_size() && (j + 1 == units || length == reader->unit_size()),
                     "a unit's length is not what the image leaves it");
        if (!reader->fetch(j, unit)) {
            fuzz::expect(unit.error.unit == j, "a refused unit names another unit");
            fuzz::expect(unit.error.kind == Kind::PastEnd, "a unit refused for no reason of its map");
            continue;
        }
        fuzz::expect(unit.error.ok() && unit.index == j && unit.length == length, "a fetched unit with an error");
        decoded += length;
        if (!ImageReader::decode(unit, codecs, out.data())) {
            fuzz::expect(unit.error.kind == Kind::Damaged || unit.error.kind == Kind::DecodedSize,
                         "a unit that did not decode without a decoding reason");
            fuzz::expect(!unit.error.text.empty() || unit.error.kind == Kind::DecodedSize, "damage without words");
        }
    }
    if (decoded <= kDecodeBudget && h.hunk_count() * h.hunk_bytes <= kDecodeBudget) {
        const chd::Verdict verdict = chd::verify(*reader, 1);
        fuzz::expect(verdict.ok() || verdict.error.kind == Kind::Damaged || verdict.error.kind == Kind::DecodedSize ||
                         verdict.error.kind == Kind::Checksum || verdict.error.kind == Kind::PastEnd,
                     "verify ended without a verdict of its own");
        if (!verdict.ok() && verdict.error.kind == Kind::Checksum)
            fuzz::expect(verdict.sha1_kept, "a checksum refused that the header does not keep");
    }
    return 0;
}
