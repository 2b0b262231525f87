// The hunk codecs of CHD version 5, one object of each per thread.
//
//   zlib  raw deflate
//   lzma  raw LZMA1, no header, size or end marker; lc 3, lp 0, pb 2 and a
//         dictionary from the hunk size (the decoder cannot read it)
//   huff  MAME's 8-bit Huffman code
//   flac  'L' or 'B' (sample byte order), then bare FLAC frames of 16-bit
//         stereo at 44.1 kHz
//   zstd  one zstd frame
//   cdzl, cdlz, cdzs, cdfl   CD hunks: sectors and subcode apart, the sync
//         and ECC of intact data sectors stripped (not by cdfl)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compress/codec.h"

namespace redisc::chd {

// The LZMA dictionary chdman uses for `size` bytes: the smallest 2^n or
// 3 * 2^n from 4096 up that holds them.
std::uint32_t lzma_dictionary(std::uint32_t size);
// The FLAC block size for `bytes` of 16-bit stereo samples.
std::uint32_t flac_block_size(std::uint32_t bytes);

class HunkDecoder {
public:
    HunkDecoder();
    ~HunkDecoder();
    HunkDecoder(const HunkDecoder&) = delete;
    HunkDecoder& operator=(const HunkDecoder&) = delete;

    // Decodes n bytes compressed by `codec` into exactly hunk_bytes bytes at
    // out: Ok, or Damaged (or Failed) with the library's words.
    CodecResult decode(std::uint32_t codec, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                       std::uint32_t hunk_bytes);

private:
    struct State;
    CodecResult decode_cd(std::uint32_t codec, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::uint32_t hunk_bytes);
    CodecResult decode_base(std::uint32_t codec, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                            std::size_t size);
    std::unique_ptr<State> state_;
};

class HunkEncoder {
public:
    // `best`: zlib and LZMA also at their slowest settings (libdeflate 12
    // and zlib 9, LZMA preset 9 with its extreme search), the smallest kept.
    explicit HunkEncoder(bool best = false);
    ~HunkEncoder();
    HunkEncoder(const HunkEncoder&) = delete;
    HunkEncoder& operator=(const HunkEncoder&) = delete;

    // Compresses a hunk by one of the codecs into out: Ok with the size,
    // NoRoom when the result would not fit `room` bytes. A CD codec takes
    // whole 2448-byte frames.
    CodecResult encode(std::uint32_t codec, const std::uint8_t* in, std::uint32_t hunk_bytes, std::uint8_t* out,
                       std::size_t room);

private:
    CodecResult encode_cd(std::uint32_t codec, const std::uint8_t* in, std::uint32_t hunk_bytes, std::uint8_t* out,
                          std::size_t room);
    CodecResult encode_lzma(const std::uint8_t* in, std::uint32_t hunk_bytes, std::uint8_t* out, std::size_t room,
                            bool slowest);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace redisc::chd
