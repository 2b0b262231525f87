// MAME's canonical Huffman codes: the 16-symbol code of the hunk map (tree
// written as RLE'd 4-bit lengths) and the 256-symbol code of the `huff`
// codec (tree written with a small Huffman code of its own). Canonical codes
// go from the longest length down, each length starting at half of the
// previous start plus count; within a length in symbol order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chd/bits.h"

namespace redisc::chd {

class HuffmanDecoder {
public:
    HuffmanDecoder(int symbols, int max_bits);

    // The tree as the map writes it; false when it is not a valid code.
    bool import_rle(BitReader& bits);
    // The tree as the huff codec writes it.
    bool import_huffman(BitReader& bits);
    // The next symbol; -1 for bits that are no code.
    int decode(BitReader& bits) const {
        const Entry e = lookup_[bits.peek(max_bits_)];
        if (e.bits == 0) return -1;
        bits.remove(e.bits);
        return e.symbol;
    }

private:
    struct Entry {
        std::uint16_t symbol = 0;
        std::uint8_t bits = 0;
    };
    bool build();

    int symbols_;
    int max_bits_;
    std::vector<std::uint8_t> lengths_;
    std::vector<Entry> lookup_;
};

class HuffmanEncoder {
public:
    HuffmanEncoder(int symbols, int max_bits);

    void clear();
    void count(int symbol) { ++histogram_[symbol]; }
    // Code lengths from the counts, none longer than max_bits, and the codes.
    void build();
    void export_rle(BitWriter& bits) const;
    void export_huffman(BitWriter& bits) const;
    void encode(BitWriter& bits, int symbol) const { bits.write(codes_[symbol], lengths_[symbol]); }
    int length(int symbol) const { return lengths_[symbol]; }

private:
    int symbols_;
    int max_bits_;
    std::vector<std::uint32_t> histogram_;
    std::vector<std::uint8_t> lengths_;
    std::vector<std::uint32_t> codes_;
};

// Canonical codes for the lengths; false when they are not a prefix code
// (a lone one-bit code is allowed).
bool canonical_codes(const std::uint8_t* lengths, int symbols, int max_bits, std::uint32_t* codes);

}  // namespace redisc::chd
