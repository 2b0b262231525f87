/*
 * Converts a CHD v5 hunk map between a list of MapEntry and its compressed form. encode_map makes
 * two passes. The first rewrites self and parent references as short pseudo-types when they follow
 * the previous reference, then run-length codes the type sequence into 16 symbols and Huffman
 * codes them. The second writes each hunk's remaining fields. decode_map undoes the same two
 * passes. It then checks the CRC-16 of the rebuilt entries against the header. map_crc and
 * decode_map feed each entry to crc16 as the same 12-byte record, so the CRC covers the decoded
 * map and not the bitstream.
 */
#include "chd/map.h"

#include <algorithm>
#include <stdexcept>

#include "chd/bits.h"
#include "chd/format.h"
#include "chd/huffman.h"

namespace redisc::chd {

namespace {

// Record layout: type byte, 24-bit length, 48-bit offset and 16-bit CRC, all big-endian, 12 bytes
// in all.
void record(const MapEntry& e, std::uint8_t* r) {
    r[0] = e.type();
    put_be(r + 1, e.length(), 3);
    put_be(r + 4, e.offset(), 6);
    put_be(r + 10, e.crc(), 2);
}

// The number of bits needed to hold v: 0 for 0, 3 for 5, 9 for 256. A width of 0 makes that field
// take no bits at all.
int bits_for(std::uint64_t v) {
    int bits = 0;
    while (bits < 64 && (v >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

std::uint16_t map_crc(const std::vector<MapEntry>& map) {
    // Seeded with 0xFFFF and chained record after record, so entry order changes the result.
    std::uint16_t crc = 0xFFFF;
    std::uint8_t r[12];
    for (const MapEntry& e : map) {
        record(e, r);
        crc = crc16(r, sizeof r, crc);
    }
    return crc;
}

bool decode_map(const std::uint8_t* head, const std::uint8_t* stream, std::size_t stream_size, std::uint64_t hunks,
                std::uint32_t hunk_bytes, std::uint32_t unit_bytes, std::vector<MapEntry>& map, MapFault& fault) {
    const std::uint64_t first_offset = get_be(head + 4, 6);
    const std::uint16_t crc = static_cast<std::uint16_t>(get_be(head + 10, 2));
    const int length_bits = head[12];
    const int self_bits = head[13];
    const int parent_bits = head[14];
    fault = {};
    fault.hunk = hunks;
    // The widths are bounded before any field is read: up to 24 bits for lengths and 32 for
    // references.
    if (length_bits > 24 || self_bits > 32 || parent_bits > 32) {
        fault.text = "the map's field widths (" + std::to_string(length_bits) + ", " + std::to_string(self_bits) +
                     ", " + std::to_string(parent_bits) + " bits) are out of range";
        return false;
    }
    BitReader bits(stream, stream_size);
    // 16 symbols with codes of at most 8 bits, the same shape as encode_map's coder.
    HuffmanDecoder types(16, 8);
    if (!types.import_rle(bits)) {
        fault.text = "the map's code of hunk types is not a valid code";
        return false;
    }
    // Types first, with their repeats.
    map.assign(static_cast<std::size_t>(hunks), MapEntry{});
    std::vector<std::uint8_t> type(static_cast<std::size_t>(hunks));
    // `last` starts at 0, as in encode_map, so a repeat at the very start repeats type 0.
    std::uint8_t last = 0;
    std::uint64_t repeat = 0;
    // A repeat fills the hunks after the one that carried the RLE symbol; that hunk also takes
    // `last`.
    for (std::uint64_t h = 0; h < hunks; ++h) {
        if (repeat > 0) {
            type[h] = last;
            --repeat;
            continue;
        }
        const int v = types.decode(bits);
        if (bits.overrun()) {
            fault.hunk = h;
            fault.text = "it ends at hunk " + std::to_string(h) + " of " + std::to_string(hunks) +
                         " (the logical size needs more hunks than the map holds)";
            return false;
        }
        if (v < 0 || v > kParent1) {
            fault.hunk = h;
            fault.text = "the map's type of hunk " + std::to_string(h) + " is not a valid code";
            return false;
        }
        if (v == kRleSmall) {
            type[h] = last;
            const int n = types.decode(bits);
            if (n < 0) {
                fault.hunk = h;
                fault.text = "the map's repeat at hunk " + std::to_string(h) + " is not a valid code";
                return false;
            }
            // The RLE hunk plus 2+n more make a run of n+3 hunks. For example, symbol 7 gives
            // repeat 9, which covers 10 hunks, matching encode_map's run-3.
            repeat = 2 + static_cast<std::uint64_t>(n);
        } else if (v == kRleLarge) {
            type[h] = last;
            const int hi = types.decode(bits);
            const int lo = types.decode(bits);
            if (hi < 0 || lo < 0) {
                fault.hunk = h;
                fault.text = "the map's repeat at hunk " + std::to_string(h) + " is not a valid code";
                return false;
            }
            // The RLE hunk plus 18+16*hi+lo more make a run of hi*16+lo+19 hunks. For example, hi
            // 15 and lo 15 give repeat 273, a run of 274, the longest one symbol pair can say.
            repeat = 2 + 16 + (static_cast<std::uint64_t>(hi) << 4) + static_cast<std::uint64_t>(lo);
        } else {
            type[h] = last = static_cast<std::uint8_t>(v);
        }
    }
    // Then each hunk's fields.
    std::uint64_t offset = first_offset;
    std::uint64_t last_self = 0;
    std::uint64_t last_parent = 0;
    // Units per hunk; parent references count in units. It is 0 when unit_bytes is 0, to avoid
    // dividing by it.
    const std::uint64_t hunk_units = unit_bytes == 0 ? 0 : hunk_bytes / unit_bytes;
    std::uint16_t running = 0xFFFF;
    std::uint8_t r[12];
    for (std::uint64_t h = 0; h < hunks; ++h) {
        std::uint8_t t = type[h];
        std::uint32_t length = 0;
        // Codec and stored hunks keep no offset: each starts where the previous one ended,
        // counting from first_offset.
        std::uint64_t where = offset;
        std::uint16_t hunk_crc = 0;
        switch (t) {
            case 0:
            case 1:
            case 2:
            case 3:
                length = bits.read(length_bits);
                offset += length;
                hunk_crc = static_cast<std::uint16_t>(bits.read(16));
                break;
            case kStored:
                length = hunk_bytes;
                offset += length;
                hunk_crc = static_cast<std::uint16_t>(bits.read(16));
                break;
            // An explicit reference, which also becomes the base for later kSelf0 and kSelf1
            // entries.
            case kSelf: where = last_self = bits.read(self_bits); break;
            case kParent: where = last_parent = bits.read(parent_bits); break;
            // kSelf1 is one hunk past the previous self reference and kSelf0 is the same hunk.
            // Both come out as kSelf.
            case kSelf1: ++last_self; [[fallthrough]];
            case kSelf0:
                t = kSelf;
                where = last_self;
                break;
            case kParentSelf:
                t = kParent;
                where = last_parent = h * hunk_units;
                break;
            // The next hunk of the parent after the previous parent reference.
            case kParent1: last_parent += hunk_units; [[fallthrough]];
            case kParent0:
                t = kParent;
                where = last_parent;
                break;
            default:
                fault.hunk = h;
                fault.text = "hunk " + std::to_string(h) + " has map type " + std::to_string(t) +
                             ", which only the type stream may hold";
                return false;
        }
        // A read past the stream's end shows up here, once the hunk's fields have been read.
        if (bits.overrun()) {
            fault.hunk = h;
            fault.text = "the map ends before the fields of hunk " + std::to_string(h);
            return false;
        }
        // Entries hold base types only, so these records match what map_crc builds from an
        // encoder's input.
        map[h] = MapEntry(t, length, where, hunk_crc);
        record(map[h], r);
        running = crc16(r, sizeof r, running);
    }
    if (running != crc) {
        fault.hunk = hunks;
        fault.text = "the map's CRC-16 does not match (" + std::to_string(running) + " instead of " +
                     std::to_string(crc) + ")";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> encode_map(const std::vector<MapEntry>& map, std::uint32_t hunk_bytes,
                                     std::uint32_t unit_bytes) {
    // The same units per hunk as decode_map, so the short parent forms agree on both sides.
    const std::uint64_t hunk_units = unit_bytes == 0 ? 0 : hunk_bytes / unit_bytes;
    // The type stream with self and parent references in their short forms,
    // and the widest fields.
    std::vector<std::uint8_t> types(map.size());
    std::uint64_t last_self = 0, last_parent = 0, max_self = 0, max_parent = 0, max_length = 0;
    std::uint64_t first_offset = 0;
    bool have_first = false;
    for (std::size_t h = 0; h < map.size(); ++h) {
        const MapEntry& e = map[h];
        std::uint8_t t = e.type();
        // The short forms are tried against the previous reference, which is updated in both
        // cases, as decode_map does. Only explicit references widen the field.
        if (t == kSelf) {
            if (e.offset() == last_self)
                t = kSelf0;
            else if (e.offset() == last_self + 1)
                t = kSelf1;
            else
                max_self = std::max(max_self, e.offset());
            last_self = e.offset();
        } else if (t == kParent) {
            // kParentSelf is tried first, and last_parent then takes h*hunk_units, as in
            // decode_map.
            if (e.offset() == h * hunk_units)
                t = kParentSelf;
            else if (e.offset() == last_parent)
                t = kParent0;
            else if (e.offset() == last_parent + hunk_units)
                t = kParent1;
            else
                max_parent = std::max(max_parent, e.offset());
            last_parent = e.offset();
        } else {
            // Only codec slots 0 to 3 carry a length; a stored hunk's length is always hunk_bytes.
            if (t < kStored) max_length = std::max<std::uint64_t>(max_length, e.length());
            // Only the first data offset is kept, because decode_map rebuilds the rest by adding
            // lengths. These hunks must therefore lie back to back in hunk order.
            if (!have_first) {
                first_offset = e.offset();
                have_first = true;
            }
        }
        types[h] = t;
    }
    // Runs of one type become RLE symbols.
    std::vector<std::uint8_t> symbols;
    std::uint8_t last = 0;
    // Splits the types into runs. A run whose type differs from `last` writes its first hunk as
    // the type itself, and the rest repeat it.
    for (std::size_t h = 0; h < types.size();) {
        const std::uint8_t t = types[h];
        std::size_t run = 0;
        while (h + run < types.size() && types[h + run] == t) ++run;
        if (t != last) {
            symbols.push_back(t);
            last = t;
            ++h;
            --run;
        }
        while (run > 0) {
            // A remainder of 1 or 2 is written literally, because kRleSmall can say no fewer than
            // 3.
            if (run < 3) {
                symbols.push_back(t);
                --run;
                ++h;
            } else if (run < 19) {
                symbols.push_back(kRleSmall);
                symbols.push_back(static_cast<std::uint8_t>(run - 3));
                h += run;
                run = 0;
            } else {
                // Chunks of at most 274 hunks, that is 19 plus 255 split into two 4-bit symbols.
                // For example, a run of 300 becomes one 274-hunk kRleLarge and then a kRleSmall of
                // 26.
                const std::size_t take = std::min<std::size_t>(run, 274);
                symbols.push_back(kRleLarge);
                symbols.push_back(static_cast<std::uint8_t>((take - 19) >> 4));
                symbols.push_back(static_cast<std::uint8_t>((take - 19) & 15));
                h += take;
                run -= take;
            }
        }
    }
    HuffmanEncoder coder(16, 8);
    for (std::uint8_t s : symbols) coder.count(s);
    coder.build();

    // Widths come from the largest values that are written. A field no hunk needs gets width 0 and
    // takes no bits.
    const int length_bits = bits_for(max_length);
    const int self_bits = bits_for(max_self);
    const int parent_bits = bits_for(max_parent);
    // Room for the tree, a byte per type symbol (codes are at most 8 bits)
    // and the widest fields of a hunk (24-bit length and CRC, or a 32-bit
    // reference).
    const std::size_t room = 64 + symbols.size() + map.size() * 5;
    // Room: 64 bytes for the tree, a byte per type symbol, and 5 bytes (40 bits) per hunk, which
    // covers a 24-bit length plus a 16-bit CRC or a 32-bit reference.
    std::vector<std::uint8_t> out(kMapHeaderSize + room);
    BitWriter bits(out.data() + kMapHeaderSize, room);
    coder.export_rle(bits);
    for (std::uint8_t s : symbols) coder.encode(bits, s);
    for (std::size_t h = 0; h < map.size(); ++h) {
        const MapEntry& e = map[h];
        switch (types[h]) {
            case 0:
            case 1:
            case 2:
            case 3:
                bits.write(e.length(), length_bits);
                bits.write(e.crc(), 16);
                break;
            // A stored hunk's length is implied, so only its CRC is written.
            case kStored: bits.write(e.crc(), 16); break;
            case kSelf: bits.write(static_cast<std::uint32_t>(e.offset()), self_bits); break;
            case kParent: bits.write(static_cast<std::uint32_t>(e.offset()), parent_bits); break;
            // Pseudo-types carry no fields; decode_map derives their references.
            default: break;
        }
    }
    const std::size_t used = bits.flush();
    // The room above is an upper bound, so filling it means that bound did not hold. The partial
    // output is not returned.
    if (bits.full()) throw std::logic_error("the map's encoding outgrew its room");
    out.resize(kMapHeaderSize + used);
    // Header: bitstream bytes, first data offset, CRC over the decoded entries, the three widths,
    // and a zero byte.
    put_be(out.data(), used, 4);
    put_be(out.data() + 4, first_offset, 6);
    put_be(out.data() + 10, map_crc(map), 2);
    out[12] = static_cast<std::uint8_t>(length_bits);
    out[13] = static_cast<std::uint8_t>(self_bits);
    out[14] = static_cast<std::uint8_t>(parent_bits);
    out[15] = 0;
    return out;
}

}  // namespace redisc::chd
