/*
 * Compresses and decompresses single CHD hunks. Plain hunks use deflate, LZMA, zstd, Huffman or
 * FLAC. The CD codecs split each 2448-byte frame into its 2352-byte sector and 96-byte subcode and
 * compress the two streams one after the other. HunkEncoder and HunkDecoder each own a State of
 * library contexts and scratch buffers reused hunk after hunk. decode and encode route the CD
 * codecs to decode_cd and encode_cd, which call back into the plain codecs for each stream. No
 * LZMA dictionary or FLAC block size is stored, so the decoder derives both from the hunk size
 * exactly as the encoder did.
 */
#include "chd/codecs.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "chd/bits.h"
#include "cdrom/ecc.h"
#include "chd/format.h"
#include "chd/huffman.h"

namespace redisc::chd {

// Returns the smallest 2×2^i or 3×2^i at or above `size`, starting at 4096. Example: 19584 bytes
// give 24576 (3 << 13), and 4096 stays 4096. Encoder and decoder both call this with the size
// raised to at least 4096, so their dictionaries match.
std::uint32_t lzma_dictionary(std::uint32_t size) {
    for (int i = 11; i <= 30; ++i) {
        if (size <= (2u << i)) return 2u << i;
        if (size <= (3u << i)) return 3u << i;
    }
    return 3u << 30;
}

// The block size in samples of a plain FLAC hunk: 4 bytes per stereo sample, halved while above
// 2048. For example, 16384 bytes give 4096, then 2048. Both encode and decode of kFlac derive it
// from the hunk size.
std::uint32_t flac_block_size(std::uint32_t bytes) {
    std::uint32_t samples = bytes / 4;
    while (samples > 2048) samples /= 2;
    return samples;
}

namespace {

CodecResult result(CodecResult::Kind kind, std::size_t size, std::string message = {}) {
    CodecResult r;
    r.kind = kind;
    r.size = size;
    r.message = std::move(message);
    return r;
}
CodecResult damaged(std::string message) { return result(CodecResult::Kind::Damaged, 0, std::move(message)); }

// Where a data sector's P and Q parity start; they run to its end.
constexpr std::size_t kCdParityOffset = 0x81C;

// The CD codecs' FLAC block size: a quarter of the sector bytes, halved
// while above 2352.
std::uint32_t cd_flac_block_size(std::uint32_t frames) {
    // Example: 8 frames hold 18816 sector bytes, or 4704 samples, halved once to 2352.
    std::uint32_t samples = frames * kSectorBytes / 4;
    while (samples > 2352) samples /= 2;
    return samples;
}

// ---------------------------------------------------------------------------
// FLAC: libFLAC over bytes in memory, behind a STREAMINFO we make up (the
// CHD keeps only the frames).

class FlacIn {
public:
    FlacIn() : decoder_(FLAC__stream_decoder_new()) {}
    ~FlacIn() {
        if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
    }

    // Decodes `samples` stereo samples into out, 16-bit in the byte order
    // asked; `used` is where the frames end in `in`.
    CodecResult decode(const std::uint8_t* in, std::size_t n, std::uint32_t block, std::uint8_t* out,
                       std::size_t samples, bool big_endian, std::size_t& used) {
        if (decoder_ == nullptr) return result(CodecResult::Kind::Failed, 0, "libFLAC gave no decoder");
        static const std::uint8_t kTemplate[kFlacHeader] = {
            'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The header is rebuilt for every hunk. Bytes 8–9 and 10–11 each get `block`, high byte
        // first; the rest comes from the template unchanged.
        std::memcpy(header_, kTemplate, sizeof header_);
        header_[8] = header_[10] = static_cast<std::uint8_t>(block >> 8);
        header_[9] = header_[11] = static_cast<std::uint8_t>(block);
        // The callbacks reach this state through `this`. pos_ counts from the start of the made-up
        // header, so the hunk's own bytes begin at position 42.
        in_ = in;
        n_ = n;
        pos_ = 0;
        out_ = out;
        wanted_ = samples;
        done_ = 0;
        big_endian_ = big_endian;
        fault_.clear();
        if (FLAC__stream_decoder_init_stream(decoder_, &FlacIn::read, nullptr, &FlacIn::tell, nullptr, nullptr,
                                             &FlacIn::write, nullptr, &FlacIn::error,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return result(CodecResult::Kind::Failed, 0, "libFLAC could not start decoding");
        bool ok = true;
        // Decodes one frame per call until wanted_ samples are written. An end of stream or abort
        // before that means the hunk is short, and an error callback means it is damaged.
        while (done_ < wanted_) {
            if (!FLAC__stream_decoder_process_single(decoder_) || !fault_.empty()) {
                ok = false;
                break;
            }
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) {
                ok = false;
                break;
            }
        }
        FLAC__uint64 position = 0;
        // libFLAC works out the decode position through the tell callback, which is why tell is
        // given to init_stream. Minus the 42 header bytes, the position is how far into `in` the
        // frames ran; decode_cd uses this to find the subcode stream.
        const bool told = ok && FLAC__stream_decoder_get_decode_position(decoder_, &position);
        // finish runs on every path after a successful init, so the decoder can be initialized
        // again for the next hunk.
        FLAC__stream_decoder_finish(decoder_);
        if (!ok) return damaged(fault_.empty() ? "the FLAC frames end before the hunk is full" : fault_);
        if (!told || position < kFlacHeader) return damaged("libFLAC lost its place");
        used = static_cast<std::size_t>(position - kFlacHeader);
        return result(CodecResult::Kind::Ok, samples * 4);
    }

private:
    static constexpr std::size_t kFlacHeader = 42;

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* self) {
        auto* me = static_cast<FlacIn*>(self);
        const std::size_t want = *bytes;
        std::size_t got = 0;
        // Serves the header first, then `in`, possibly both in one call. For example, pos_ 40 and
        // want 10 take 2 header bytes and 8 bytes of `in`.
        while (got < want && me->pos_ < kFlacHeader + me->n_) {
            const std::size_t p = me->pos_;
            std::size_t take;
            if (p < kFlacHeader) {
                take = std::min(want - got, kFlacHeader - p);
                std::memcpy(buffer + got, me->header_ + p, take);
            } else {
                take = std::min(want - got, kFlacHeader + me->n_ - p);
                std::memcpy(buffer + got, me->in_ + (p - kFlacHeader), take);
            }
            got += take;
            me->pos_ += take;
        }
        *bytes = got;
        // Reports end of stream only when nothing at all was given; a short read still continues.
        return got < want && got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
        *offset = static_cast<FlacIn*>(self)->pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
        auto* me = static_cast<FlacIn*>(self);
        // Anything but 16-bit stereo aborts the decode, and fault_ carries the reason back to
        // decode.
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
            me->fault_ = "a FLAC frame of " + std::to_string(frame->header.channels) + " channels of " +
                         std::to_string(frame->header.bits_per_sample) + " bits, not 16-bit stereo";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        std::uint8_t* dest = me->out_ + me->done_ * 4;
        // Stops at wanted_ even inside a frame, so samples beyond the hunk's size are dropped
        // rather than written past `out`.
        for (unsigned i = 0; i < frame->header.blocksize && me->done_ < me->wanted_; ++i, ++me->done_) {
            for (int c = 0; c < 2; ++c, dest += 2) {
                const auto v = static_cast<std::uint16_t>(buffer[c][i]);
                // Sample 0x1234 is written as 0x12 0x34 when big_endian_, else as 0x34 0x12.
                dest[me->big_endian_ ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
                dest[me->big_endian_ ? 1 : 0] = static_cast<std::uint8_t>(v);
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
        auto* me = static_cast<FlacIn*>(self);
        // Only the first error is kept; decode checks fault_ after each frame.
        if (me->fault_.empty()) me->fault_ = std::string("libFLAC: ") + FLAC__StreamDecoderErrorStatusString[status];
    }

    FLAC__StreamDecoder* decoder_;
    std::uint8_t header_[kFlacHeader] = {};
    const std::uint8_t* in_ = nullptr;
    std::size_t n_ = 0;
    std::size_t pos_ = 0;
    std::uint8_t* out_ = nullptr;
    std::size_t wanted_ = 0;
    std::size_t done_ = 0;
    bool big_endian_ = false;
    std::string fault_;
};

class FlacOut {
public:
    FlacOut() : encoder_(FLAC__stream_encoder_new()) {}
    ~FlacOut() {
        if (encoder_ != nullptr) FLAC__stream_encoder_delete(encoder_);
    }

    // The frames alone (no "fLaC", no metadata) of n bytes of 16-bit stereo
    // samples in the byte order given, `block` samples a frame.
    CodecResult encode(const std::uint8_t* in, std::size_t n, bool big_endian, std::uint32_t block, std::uint8_t* out,
                       std::size_t room) {
        if (encoder_ == nullptr) return result(CodecResult::Kind::Failed, 0, "libFLAC gave no encoder");
        // Each stereo sample is n / 4 of the bytes, 2 bytes per channel. pcm_ holds them
        // interleaved, left then right, as process_interleaved takes them.
        const std::size_t samples = n / 4;
        pcm_.resize(samples * 2);
        for (std::size_t i = 0; i < samples * 2; ++i) {
            const std::uint8_t* p = in + 2 * i;
            pcm_[i] = static_cast<std::int16_t>(big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
        }
        FLAC__stream_encoder_set_channels(encoder_, 2);
        FLAC__stream_encoder_set_bits_per_sample(encoder_, 16);
        FLAC__stream_encoder_set_sample_rate(encoder_, 44100);
        // The compression level also sets a block size, so set_blocksize must come after it to
        // override that.
        FLAC__stream_encoder_set_compression_level(encoder_, 8);
        FLAC__stream_encoder_set_blocksize(encoder_, block);
        FLAC__stream_encoder_set_streamable_subset(encoder_, false);
        FLAC__stream_encoder_set_total_samples_estimate(encoder_, samples);
        out_ = out;
        room_ = room;
        used_ = 0;
        full_ = false;
        // out_, room_, used_ and full_ are reset before each init, so one encoder serves hunk
        // after hunk.
        if (FLAC__stream_encoder_init_stream(encoder_, &FlacOut::write, nullptr, nullptr, nullptr, this) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            return result(CodecResult::Kind::Failed, 0, "libFLAC could not start encoding");
        const bool fed = FLAC__stream_encoder_process_interleaved(encoder_, pcm_.data(), static_cast<unsigned>(samples));
        // finish flushes the last frame through write, so full_ is only final after it.
        const bool finished = FLAC__stream_encoder_finish(encoder_);
        // NoRoom is reported ahead of any libFLAC failure, since a full buffer is why frames were
        // dropped.
        if (full_) return result(CodecResult::Kind::NoRoom, used_);
        if (!fed || !finished) return result(CodecResult::Kind::Failed, 0, "libFLAC could not encode the hunk");
        return result(CodecResult::Kind::Ok, used_);
    }

private:
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                unsigned samples, unsigned, void* self) {
        auto* me = static_cast<FlacOut*>(self);
        if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // metadata: not kept
        // Once one frame does not fit, later ones are dropped too. OK is still returned so libFLAC
        // runs to its end, and encode then reports NoRoom.
        if (me->full_ || me->used_ + bytes > me->room_) {
            me->full_ = true;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        std::memcpy(me->out_ + me->used_, buffer, bytes);
        me->used_ += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    FLAC__StreamEncoder* encoder_;
    std::vector<FLAC__int32> pcm_;
    std::uint8_t* out_ = nullptr;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
    bool full_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

struct HunkDecoder::State {
    std::unique_ptr<Decoder> inflate = make_decoder(Method::Deflate);
    lzma_stream lzma = LZMA_STREAM_INIT;
    // Guards lzma_end, so a State that never decoded LZMA does not end a stream it never
    // initialized.
    bool lzma_used = false;
    ZSTD_DCtx* zstd = ZSTD_createDCtx();
    FlacIn flac;
    HuffmanDecoder huff{256, 16};
    // Scratch for decode_cd: frames × 2352 sector bytes, followed by frames × 96 subcode bytes.
    std::vector<std::uint8_t> cd;  // a CD hunk's sectors, then its subcode

    ~State() {
        if (lzma_used) lzma_end(&lzma);
        ZSTD_freeDCtx(zstd);
    }
};

HunkDecoder::HunkDecoder() : state_(std::make_unique<State>()) {}
HunkDecoder::~HunkDecoder() = default;

CodecResult HunkDecoder::decode_base(std::uint32_t codec, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                     std::size_t size) {
    State& s = *state_;
    switch (codec) {
        case kZlib: {
            CodecResult r = s.inflate->decode(in, n, out, size);
            // The deflate stream must yield exactly the hunk's size; fewer bytes count as damage.
            if (r.ok() && r.size != size)
                return damaged("deflate gives " + std::to_string(r.size) + " bytes, not " + std::to_string(size));
            // Any failure other than a library fault becomes Damaged, with a default message when
            // the inflater gave none.
            if (!r.ok() && r.kind != CodecResult::Kind::Failed) r.kind = CodecResult::Kind::Damaged;
            if (!r.ok() && r.message.empty()) r.message = "deflate data do not end within the hunk";
            return r;
        }
        case kLzma: {
            lzma_options_lzma opt{};
            // Only the compressed bytes are stored, so the encoder's options (dictionary from the
            // hunk size, lc 3, lp 0, pb 2) are rebuilt here.
            opt.dict_size = lzma_dictionary(static_cast<std::uint32_t>(std::max<std::size_t>(size, 4096)));
            opt.lc = 3;
            opt.lp = 0;
            opt.pb = 2;
            // The encoder writes no end marker, so the uncompressed size is set here, and a marker
            // is allowed but not required.
            opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            lzma_set_ext_size(opt, size);
            const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
            s.lzma_used = true;
            if (lzma_raw_decoder(&s.lzma, filters) != LZMA_OK)
                return result(CodecResult::Kind::Failed, 0, "liblzma could not start decoding");
            s.lzma.next_in = in;
            s.lzma.avail_in = n;
            s.lzma.next_out = out;
            s.lzma.avail_out = size;
            const lzma_ret r = lzma_code(&s.lzma, LZMA_FINISH);
            const std::size_t got = size - s.lzma.avail_out;
            // Without a marker, liblzma may stop with LZMA_OK once the output is full. That counts
            // as success only if all `size` bytes came out.
            if (r != LZMA_STREAM_END && !(r == LZMA_OK && got == size))
                return damaged(r == LZMA_MEM_ERROR ? "liblzma ran out of memory"
                               : r == LZMA_BUF_ERROR ? "the LZMA data end before the hunk is full"
                                                     : "the LZMA data are not valid");
            if (got != size) return damaged("LZMA gives " + std::to_string(got) + " bytes, not " + std::to_string(size));
            return result(CodecResult::Kind::Ok, size);
        }
        case kZstd: {
            if (s.zstd == nullptr) return result(CodecResult::Kind::Failed, 0, "libzstd gave no decoder");
            const std::size_t r = ZSTD_decompressDCtx(s.zstd, out, size, in, n);
            if (ZSTD_isError(r)) return damaged(std::string("zstd: ") + ZSTD_getErrorName(r));
            if (r != size) return damaged("zstd gives " + std::to_string(r) + " bytes, not " + std::to_string(size));
            return result(CodecResult::Kind::Ok, size);
        }
        case kHuff: {
            BitReader bits(in, n);
            // The tree comes first in the bit stream, then exactly `size` codes, one per output
            // byte.
            if (!s.huff.import_huffman(bits)) return damaged("the Huffman tree is not a valid code");
            for (std::size_t i = 0; i < size; ++i) {
                const int v = s.huff.decode(bits);
                if (v < 0) return damaged("bits that are no Huffman code at byte " + std::to_string(i));
                out[i] = static_cast<std::uint8_t>(v);
            }
            // Reading past the end of `in` is caught here through overrun, after the loop.
            if (bits.overrun()) return damaged("the Huffman data end before the hunk is full");
            return result(CodecResult::Kind::Ok, size);
        }
        case kFlac: {
            // The first byte names the byte order the samples were encoded in: 'B' big-endian, 'L'
            // little-endian. The frames follow it.
            if (n < 1 || (in[0] != 'L' && in[0] != 'B')) return damaged("the FLAC hunk does not start with L or B");
            if (size % 4 != 0) return damaged("a FLAC hunk of " + std::to_string(size) + " bytes, not whole samples");
            std::size_t used = 0;
            return s.flac.decode(in + 1, n - 1, flac_block_size(static_cast<std::uint32_t>(size)), out, size / 4,
                                 in[0] == 'B', used);
        }
        default: return damaged("codec " + codec_name(codec) + " is not one we read");
    }
}

CodecResult HunkDecoder::decode_cd(std::uint32_t codec, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                   std::uint32_t hunk_bytes) {
    State& s = *state_;
    // The hunk is decoded into s.cd as frames × 2352 sector bytes, then frames × 96 subcode bytes.
    // The loop at the end interleaves these back into frames.
    if (hunk_bytes % kFrameBytes != 0) return damaged("a CD hunk that is not whole frames");
    const std::uint32_t frames = hunk_bytes / kFrameBytes;
    const std::size_t sectors = std::size_t{frames} * kSectorBytes;
    const std::size_t subcode = std::size_t{frames} * kSubcodeBytes;
    s.cd.resize(sectors + subcode);
    // One bitmap bit per frame, lowest bit first: 8 frames need 1 byte, and 9 need 2.
    const std::size_t ecc_bytes = (frames + 7) / 8;
    if (codec == kCdFlac) {
        std::size_t used = 0;
        // cdfl has no bitmap or length field. Its FLAC frames start at once, big-endian, and
        // `used` tells where its zlib subcode begins.
        CodecResult r = s.flac.decode(in, n, cd_flac_block_size(frames), s.cd.data(), sectors / 4, true, used);
        if (!r.ok()) return r;
        r = decode_base(kZlib, in + used, n - used, s.cd.data() + sectors, subcode);
        if (!r.ok()) return damaged("subcode: " + r.message);
    } else {
        // The sector stream's compressed length follows the bitmap, big-endian, in 2 bytes for
        // hunks under 65536 bytes and 3 above. With 8 frames (19584 bytes), that is a 1-byte
        // bitmap and a 2-byte length: 3 bytes of head.
        const std::size_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
        const std::size_t head = ecc_bytes + length_bytes;
        if (n < head) return damaged("the CD hunk is shorter than its header");
        const std::size_t base = static_cast<std::size_t>(get_be(in + ecc_bytes, static_cast<int>(length_bytes)));
        if (base > n - head) return damaged("the sector data's length reaches past the hunk");
        // cdzl and cdlz keep their subcode in deflate. Any other CD codec reaching here uses zstd
        // for both streams.
        const std::uint32_t base_codec = codec == kCdZlib ? kZlib : codec == kCdLzma ? kLzma : kZstd;
        const std::uint32_t sub_codec = codec == kCdZstd ? kZstd : kZlib;
        CodecResult r = decode_base(base_codec, in + head, base, s.cd.data(), sectors);
        if (!r.ok()) return damaged("sectors: " + r.message);
        // The subcode stream is all the bytes that remain after the sector stream.
        r = decode_base(sub_codec, in + head + base, n - head - base, s.cd.data() + sectors, subcode);
        if (!r.ok()) return damaged("subcode: " + r.message);
    }
    for (std::uint32_t f = 0; f < frames; ++f) {
        std::uint8_t* frame = out + std::size_t{f} * kFrameBytes;
        std::memcpy(frame, s.cd.data() + std::size_t{f} * kSectorBytes, kSectorBytes);
        std::memcpy(frame + kSectorBytes, s.cd.data() + sectors + std::size_t{f} * kSubcodeBytes, kSubcodeBytes);
        // A set bit means the encoder stripped this sector's sync and parity. The sync is copied
        // back, and cd_ecc_generate rebuilds the parity from the sector.
        if (codec != kCdFlac && (in[f / 8] & (1u << (f % 8))) != 0) {
            std::memcpy(frame, cdrom::kCdSync, sizeof cdrom::kCdSync);
            cdrom::cd_ecc_generate(frame);
        }
    }
    return result(CodecResult::Kind::Ok, hunk_bytes);
}

CodecResult HunkDecoder::decode(std::uint32_t codec, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                std::uint32_t hunk_bytes) {
    // The CD codecs read hunk_bytes as whole frames; the others treat the hunk as plain bytes.
    if (is_cd_codec(codec)) return decode_cd(codec, in, n, out, hunk_bytes);
    return decode_base(codec, in, n, out, hunk_bytes);
}

// ---------------------------------------------------------------------------
// Encoding

struct HunkEncoder::State {
    // Only --best makes the extra encoders and a trial buffer of the largest hunk size.
    explicit State(bool best) : best(best) {
        if (!best) return;
        slow_deflate = make_libdeflate_encoder(Method::Deflate, 12);
        zlib_deflate = make_deflate_encoder(Method::Deflate, 9);
        trial.resize(kMaxHunkBytes);
    }
    // libdeflate at 9 rather than zlib at 9: half the time, and a few
    // tenths of a percent smaller; any inflater reads it.
    std::unique_ptr<Encoder> deflate = make_libdeflate_encoder(Method::Deflate, 9);
    // --best: every hunk also through libdeflate at 12, zlib at 9 and LZMA's
    // preset 9 with its extreme search; the smallest result is kept, so no
    // hunk is larger than at the usual settings.
    bool best;
    std::unique_ptr<Encoder> slow_deflate;
    std::unique_ptr<Encoder> zlib_deflate;
    std::vector<std::uint8_t> trial;
    lzma_stream lzma = LZMA_STREAM_INIT;
    bool lzma_used = false;
    ZSTD_CCtx* zstd = ZSTD_createCCtx();
    FlacOut flac;
    HuffmanEncoder huff{256, 16};
    std::vector<std::uint8_t> cd;  // a CD hunk's sectors, then its subcode

    ~State() {
        if (lzma_used) lzma_end(&lzma);
        ZSTD_freeCCtx(zstd);
    }
};

HunkEncoder::HunkEncoder(bool best) : state_(std::make_unique<State>(best)) {}
HunkEncoder::~HunkEncoder() = default;

CodecResult HunkEncoder::encode_lzma(const std::uint8_t* in, std::uint32_t hunk_bytes, std::uint8_t* out,
                                     std::size_t room, bool slowest) {
    State& s = *state_;
    lzma_options_lzma opt{};
    // Normal mode, nice length 64, as chdman's level 8; the slowest: preset 9
    // with the extreme search.
    lzma_lzma_preset(&opt, slowest ? 9 | LZMA_PRESET_EXTREME : 8);
    // Same dictionary rule as decode_base, which rebuilds it from the hunk size.
    opt.dict_size = lzma_dictionary(std::max<std::uint32_t>(hunk_bytes, 4096));
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = 0;  // no end marker: the hunk size says where it ends
    // Binary trees as preset 8 has them: hash chains were about 15 %
    // faster but lost up to 0.5 % on text-like hunks.
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    s.lzma_used = true;
    if (lzma_raw_encoder(&s.lzma, filters) != LZMA_OK)
        return result(CodecResult::Kind::Failed, 0, "liblzma could not start encoding");
    s.lzma.next_in = in;
    s.lzma.avail_in = hunk_bytes;
    s.lzma.next_out = out;
    s.lzma.avail_out = room;
    const lzma_ret r = lzma_code(&s.lzma, LZMA_FINISH);
    const std::size_t made = room - s.lzma.avail_out;
    // STREAM_END means the whole hunk was compressed. OK or BUF_ERROR means the output ran out of
    // room first.
    if (r == LZMA_STREAM_END) return result(CodecResult::Kind::Ok, made);
    if (r == LZMA_OK || r == LZMA_BUF_ERROR) return result(CodecResult::Kind::NoRoom, made);
    return result(CodecResult::Kind::Failed, 0, "liblzma could not encode the hunk");
}

namespace {

// Tries `encode` (into `trial`) against what `out` holds after `first`: the
// smaller result ends in `out`.
template <typename Encode>
CodecResult keep_smaller(CodecResult first, std::uint8_t* out, std::size_t room, std::vector<std::uint8_t>& trial,
                         Encode encode) {
    if (first.kind == CodecResult::Kind::Failed) return first;
    // first.size - 1 makes the trial win only when strictly smaller. When the first attempt had no
    // room, the trial gets all of `room`.
    const std::size_t limit = first.ok() ? first.size - 1 : room;
    // With no byte to spare below the first result, no trial is worth running.
    if (limit == 0) return first;
    const CodecResult second = encode(trial.data(), std::min(limit, trial.size()));
    // A trial that only ran out of room leaves `out` holding the first result; a library failure
    // is passed on.
    if (!second.ok()) return second.kind == CodecResult::Kind::Failed ? second : first;
    std::memcpy(out, trial.data(), second.size);
    return second;
}

}  // namespace

CodecResult HunkEncoder::encode_cd(std::uint32_t codec, const std::uint8_t* in, std::uint32_t hunk_bytes,
                                   std::uint8_t* out, std::size_t room) {
    State& s = *state_;
    if (hunk_bytes % kFrameBytes != 0)
        return result(CodecResult::Kind::Failed, 0, "a CD hunk of " + std::to_string(hunk_bytes) + " bytes, not whole frames");
    const std::uint32_t frames = hunk_bytes / kFrameBytes;
    const std::size_t sectors = std::size_t{frames} * kSectorBytes;
    const std::size_t subcode = std::size_t{frames} * kSubcodeBytes;
    s.cd.resize(sectors + subcode);
    std::uint8_t* base = s.cd.data();
    std::uint8_t* sub = base + sectors;
    // cdfl keeps every byte; the others strip the sync and parity of each
    // data sector whose parity recomputes equal, the decoder making them
    // again from the bitmap in front.
    const bool strip = codec != kCdFlac;
    // Example: 8 frames give a 1-byte bitmap plus a 2-byte length, 3 bytes of head; cdfl has no
    // head.
    const std::size_t ecc_bytes = strip ? (frames + 7) / 8 : 0;
    const std::size_t length_bytes = strip ? (hunk_bytes < 65536 ? 2 : 3) : 0;
    const std::size_t head = ecc_bytes + length_bytes;
    if (room <= head) return result(CodecResult::Kind::NoRoom, 0);
    // Bitmap bits are ORed in below, so the head starts zeroed.
    std::memset(out, 0, head);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = in + std::size_t{f} * kFrameBytes;
        std::uint8_t* sector = base + std::size_t{f} * kSectorBytes;
        std::memcpy(sector, frame, kSectorBytes);
        std::memcpy(sub + std::size_t{f} * kSubcodeBytes, frame + kSectorBytes, kSubcodeBytes);
        // The check runs on the frame as given. The sector copied into s.cd then gets zeros where
        // the sync and parity were, and decode_cd restores them.
        if (strip && cdrom::cd_ecc_intact(frame)) {
            out[f / 8] = static_cast<std::uint8_t>(out[f / 8] | 1u << (f % 8));
            std::memset(sector, 0, sizeof cdrom::kCdSync);
            std::memset(sector + kCdParityOffset, 0, kSectorBytes - kCdParityOffset);
        }
    }
    CodecResult sectors_made;
    // cdfl encodes all the sector bytes as big-endian samples, the order decode_cd asks FLAC for.
    if (codec == kCdFlac)
        sectors_made = s.flac.encode(base, sectors, true, cd_flac_block_size(frames), out, room);
    else
        sectors_made = encode(codec == kCdZlib ? kZlib : codec == kCdLzma ? kLzma : kZstd, base,
                              static_cast<std::uint32_t>(sectors), out + head, room - head);
    if (!sectors_made.ok()) return sectors_made;
    if (length_bytes != 0) {
        // A compressed length too big for the 2- or 3-byte field cannot be stored, so the hunk
        // counts as not fitting.
        if (sectors_made.size >> (8 * length_bytes) != 0) return result(CodecResult::Kind::NoRoom, 0);
        put_be(out + ecc_bytes, sectors_made.size, static_cast<int>(length_bytes));
    }
    const std::size_t used = head + sectors_made.size;
    // The subcode stream needs at least one byte of room after the sectors.
    if (used >= room) return result(CodecResult::Kind::NoRoom, 0);
    const CodecResult sub_made = encode(codec == kCdZstd ? kZstd : kZlib, sub, static_cast<std::uint32_t>(subcode),
                                        out + used, room - used);
    if (!sub_made.ok()) return sub_made;
    return result(CodecResult::Kind::Ok, used + sub_made.size);
}

CodecResult HunkEncoder::encode(std::uint32_t codec, const std::uint8_t* in, std::uint32_t hunk_bytes,
                                std::uint8_t* out, std::size_t room) {
    State& s = *state_;
    if (is_cd_codec(codec)) return encode_cd(codec, in, hunk_bytes, out, room);
    // With --best, deflate runs first as libdeflate at 9. libdeflate at 12 and then zlib at 9 each
    // try to beat the smallest result so far.
    if (s.best && codec == kZlib) {
        CodecResult r = s.deflate->encode(in, hunk_bytes, out, room);
        for (Encoder* slower : {s.slow_deflate.get(), s.zlib_deflate.get()})
            r = keep_smaller(r, out, room, s.trial, [&](std::uint8_t* to, std::size_t n) {
                return slower->encode(in, hunk_bytes, to, n);
            });
        return r;
    }
    if (s.best && codec == kLzma) {
        const CodecResult r = encode_lzma(in, hunk_bytes, out, room, false);
        return keep_smaller(r, out, room, s.trial, [&](std::uint8_t* to, std::size_t n) {
            return encode_lzma(in, hunk_bytes, to, n, true);
        });
    }
    switch (codec) {
        case kZlib: return s.deflate->encode(in, hunk_bytes, out, room);
        case kLzma: return encode_lzma(in, hunk_bytes, out, room, false);
        case kZstd: {
            if (s.zstd == nullptr) return result(CodecResult::Kind::Failed, 0, "libzstd gave no encoder");
            // zstd always runs at its highest level, with or without --best.
            const std::size_t r = ZSTD_compressCCtx(s.zstd, out, room, in, hunk_bytes, ZSTD_maxCLevel());
            if (ZSTD_isError(r)) {
                // An output buffer that is too small gives NoRoom, as with the other codecs,
                // rather than a failure.
                if (ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall) return result(CodecResult::Kind::NoRoom, 0);
                return result(CodecResult::Kind::Failed, 0, std::string("zstd: ") + ZSTD_getErrorName(r));
            }
            return result(CodecResult::Kind::Ok, r);
        }
        case kHuff: {
            // The tree is built from this hunk's own byte counts and written in front of the
            // codes; decode_base reads it back with import_huffman.
            s.huff.clear();
            for (std::uint32_t i = 0; i < hunk_bytes; ++i) s.huff.count(in[i]);
            s.huff.build();
            BitWriter bits(out, room);
            s.huff.export_huffman(bits);
            // Encoding stops once the writer is full. `made` is then whatever was flushed, and the
            // result is NoRoom.
            for (std::uint32_t i = 0; i < hunk_bytes && !bits.full(); ++i) s.huff.encode(bits, in[i]);
            const std::size_t made = bits.flush();
            if (bits.full()) return result(CodecResult::Kind::NoRoom, made);
            return result(CodecResult::Kind::Ok, made);
        }
        case kFlac: {
            // Samples are 4 bytes each, and one byte of room goes to the byte-order letter.
            if (hunk_bytes % 4 != 0 || room < 2) return result(CodecResult::Kind::NoRoom, 0);
            // Both byte orders; the smaller is kept.
            const std::uint32_t block = flac_block_size(hunk_bytes);
            // Both orders encode into the same place, so after the next line `out` holds the
            // big-endian frames.
            CodecResult little = s.flac.encode(in, hunk_bytes, false, block, out + 1, room - 1);
            CodecResult big = s.flac.encode(in, hunk_bytes, true, block, out + 1, room - 1);
            if (!big.ok() && !little.ok()) return big.kind == CodecResult::Kind::Failed ? big : little;
            if (little.ok() && (!big.ok() || little.size < big.size)) {
                // Little-endian won, but big-endian bytes now fill `out`, so little-endian is
                // encoded again to put its frames back.
                little = s.flac.encode(in, hunk_bytes, false, block, out + 1, room - 1);
                if (!little.ok()) return little;
                out[0] = 'L';
                little.size += 1;
                return little;
            }
            // Otherwise the big-endian frames are already in place after the letter.
            out[0] = 'B';
            big.size += 1;
            return big;
        }
        default: return result(CodecResult::Kind::Failed, 0, "codec " + codec_name(codec) + " is not one we write");
    }
}

}  // namespace redisc::chd
