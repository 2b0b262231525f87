/*
 * Decodes one CHD unit: reads its BlobHead, then rebuilds each piece's hunk in turn (zeros, stored
 * bytes, or a codec through HunkDecoder), checks its CRC-16 when asked, and appends the slice the
 * piece takes. Without frames the pieces land straight in the caller's output. With frames they
 * are joined in a scratch buffer, and then the 2048 user bytes of each frame are copied out. Each
 * fault comes back as a Damaged or Failed CodecResult.
 */
#include "chd/unit.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "chd/codecs.h"
#include "chd/format.h"

namespace redisc::chd {

namespace {

// Labels a piece by how far up the parent chain its hunk lies: with hunk 7, depth 0 gives "hunk
// 7", 1 gives "parent's hunk 7", 2 or more "ancestor's hunk 7".
std::string hunk_name(const PieceHead& p) {
    std::string who = p.depth == 0 ? "hunk " : p.depth == 1 ? "parent's hunk " : "ancestor's hunk ";
    return who + std::to_string(p.hunk);
}

class UnitDecoder final : public Decoder {
public:
    Method method() const override { return Method::Chd; }
    const CodecResult& setup() const override { return setup_; }

    CodecResult decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) override {
        BlobHead head;
        if (n < sizeof head) return fail("a unit without its head");
        std::memcpy(&head, in, sizeof head);
        std::size_t at = sizeof head;
        // With frames the pieces must cover whole frames: for frames 3, out_bytes must be 6144 (3
        // × 2048), while 3 × kFrameBytes bytes are gathered; without frames the gathered bytes are
        // the output itself.
        const std::size_t gathered = head.frames != 0 ? std::size_t{head.frames} * kFrameBytes : head.out_bytes;
        if (head.out_bytes > room || (head.frames != 0 && std::size_t{head.frames} * 2048 != head.out_bytes))
            return fail("a unit larger than its room");
        // One whole hunk straight into the output; anything else through a buffer.
        const bool direct = head.frames == 0;
        std::uint8_t* dest = out;
        if (!direct) {
            joined_.resize(gathered);
            dest = joined_.data();
        }
        std::size_t filled = 0;
        for (std::uint32_t k = 0; k < head.pieces; ++k) {
            PieceHead p;
            if (n - at < sizeof p) return fail("a unit cut short");
            std::memcpy(&p, in + at, sizeof p);
            at += sizeof p;
            // take must fit in the hunk after skip and in what is still unfilled, so the copies
            // below stay inside dest.
            if (p.stored > n - at || p.skip > p.hunk_bytes || p.take > p.hunk_bytes - p.skip || p.take > gathered - filled)
                return fail("a unit cut short");
            const std::uint8_t* data = in + at;
            at += p.stored;
            if (p.zeros) {
                std::memset(dest + filled, 0, p.take);
                filled += p.take;
                continue;
            }
            // Straight into place when the piece is a whole hunk that fits.
            std::uint8_t* hunk;
            // A whole hunk is decoded at dest + filled; the check above leaves room there for
            // hunk_bytes, which equals take.
            const bool in_place = p.skip == 0 && p.take == p.hunk_bytes;
            if (in_place) {
                hunk = dest + filled;
            } else {
                hunk_.resize(p.hunk_bytes);
                hunk = hunk_.data();
            }
            if (p.codec == 0) {
                if (p.stored != p.hunk_bytes) return fail(hunk_name(p) + ": stored with " + std::to_string(p.stored) + " bytes");
                std::memcpy(hunk, data, p.stored);
            } else {
                CodecResult r = codecs_.decode(p.codec, data, p.stored, hunk, p.hunk_bytes);
                if (!r.ok()) {
                    r.message = hunk_name(p) + " (" + codec_name(p.codec) + "): " + r.message;
                    // Kind::Failed passes through as it is; any other codec error is reported as
                    // damaged data.
                    if (r.kind != CodecResult::Kind::Failed) r.kind = CodecResult::Kind::Damaged;
                    return r;
                }
            }
            if (p.check) {
                // The CRC covers the whole decoded hunk, so it is checked before skip and take cut
                // the slice out of it.
                const std::uint16_t crc = crc16(hunk, p.hunk_bytes);
                if (crc != p.crc) {
                    std::ostringstream text;
                    text << hunk_name(p) << " (" << (p.codec == 0 ? "stored" : codec_name(p.codec))
                         << "): its CRC-16 is " << std::hex << crc << ", the map says " << p.crc;
                    return fail(text.str());
                }
            }
            if (!in_place) std::memcpy(dest + filled, hunk + p.skip, p.take);
            filled += p.take;
        }
        // Pieces that fall short of the gathered size are rejected rather than leaving bytes
        // unfilled.
        if (filled != gathered) return fail("a unit of " + std::to_string(filled) + " bytes, not " + std::to_string(gathered));
        if (!direct) {
            for (std::uint32_t f = 0; f < head.frames; ++f)
                std::memcpy(out + std::size_t{f} * 2048, joined_.data() + std::size_t{f} * kFrameBytes + head.sector_offset, 2048);
        }
        CodecResult r;
        r.size = head.out_bytes;
        return r;
    }

private:
    static CodecResult fail(std::string text) {
        CodecResult r;
        r.kind = CodecResult::Kind::Damaged;
        r.message = std::move(text);
        return r;
    }

    CodecResult setup_;
    HunkDecoder codecs_;
    std::vector<std::uint8_t> joined_;
    std::vector<std::uint8_t> hunk_;
};


}  // namespace

std::unique_ptr<Decoder> make_unit_decoder() { return std::make_unique<UnitDecoder>(); }

}  // namespace redisc::chd
