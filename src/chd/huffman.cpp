/*
 * Builds canonical Huffman codes of up to max_bits bits and moves their code lengths through a bit
 * stream. A decoder first imports the lengths, either as fixed-width fields with a run escape or
 * as a second, small Huffman code over length tokens. build() then fills a table indexed by
 * max_bits bits of input. An encoder counts symbols, then build() reduces the counts until no code
 * is longer than max_bits. It then exports the lengths in either form, and each export mirrors its
 * import bit for bit. Both sides share canonical_codes, so equal lengths always give equal codes.
 */
#include "chd/huffman.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace redisc::chd {

// Codes are assigned from the longest length down: first[len] is the first code of that length,
// and half the running total carries on to the next shorter length. For lengths {1,2,2} the two
// 2-bit codes are 00 and 01, and the 1-bit code is 1. Symbols of length 0 get no code, and their
// slot in `codes` is left as it was.
bool canonical_codes(const std::uint8_t* lengths, int symbols, int max_bits, std::uint32_t* codes) {
    std::uint32_t count[33] = {};
    for (int s = 0; s < symbols; ++s) {
        if (lengths[s] > max_bits) return false;
        ++count[lengths[s]];
    }
    std::uint32_t start = 0;
    std::uint32_t first[33] = {};
    for (int len = 32; len > 0; --len) {
        const std::uint32_t sum = start + count[len];
        // An odd total at any length but 1 leaves one code at that length without a sibling, so
        // the lengths are refused.
        if (len != 1 && (sum & 1) != 0) return false;
        first[len] = start;
        start = sum >> 1;
    }
    // More one-bit codes than one bit holds.
    if (count[1] > 2 || (count[1] == 2 && first[1] != 0) || first[1] + count[1] > 2) return false;
    for (int s = 0; s < symbols; ++s)
        if (lengths[s] != 0) codes[s] = first[lengths[s]]++;
    return true;
}

// ---------------------------------------------------------------------------
// Decoder

HuffmanDecoder::HuffmanDecoder(int symbols, int max_bits)
    : symbols_(symbols), max_bits_(max_bits), lengths_(static_cast<std::size_t>(symbols)),
      lookup_(std::size_t{1} << max_bits) {}

// A code of length len fills 2^(max_bits - len) table slots, all the slots whose top len bits
// equal the code. With max_bits 6, the 2-bit code 01 fills slots 16 to 31.
bool HuffmanDecoder::build() {
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(symbols_));
    if (!canonical_codes(lengths_.data(), symbols_, max_bits_, codes.data())) return false;
    std::fill(lookup_.begin(), lookup_.end(), Entry{});
    for (int s = 0; s < symbols_; ++s) {
        const int len = lengths_[s];
        if (len == 0) continue;
        const int shift = max_bits_ - len;
        const std::size_t from = std::size_t{codes[s]} << shift;
        const std::size_t to = std::size_t{codes[s] + 1} << shift;
        if (to > lookup_.size()) return false;
        for (std::size_t i = from; i < to; ++i) lookup_[i] = Entry{static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(len)};
    }
    return true;
}

bool HuffmanDecoder::import_rle(BitReader& bits) {
    // The field holds a length of up to max_bits: 5 bits for 16 or more, 4 bits for 8 or more, and
    // 3 bits below that.
    const int field = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
    int s = 0;
    while (s < symbols_) {
        const int v = static_cast<int>(bits.read(field));
        if (v != 1) {
            lengths_[s++] = static_cast<std::uint8_t>(v);
            continue;
        }
        // 1 escapes: "1 1" is a length of 1, "1 v r" is r + 3 lengths of v.
        const int w = static_cast<int>(bits.read(field));
        if (w == 1) {
            lengths_[s++] = 1;
            continue;
        }
        const int repeat = static_cast<int>(bits.read(field)) + 3;
        // Only a repeat can run past the symbol count, so only a repeat is checked; a bit overrun
        // is checked once, at the end.
        if (s + repeat > symbols_) return false;
        for (int k = 0; k < repeat; ++k) lengths_[s++] = static_cast<std::uint8_t>(w);
    }
    return !bits.overrun() && build();
}

bool HuffmanDecoder::import_huffman(BitReader& bits) {
    // The small code of the lengths: symbol 0 repeats the last length, v
    // stands for length v - 1.
    HuffmanDecoder small(24, 6);
    // The small code's header is 3 bits for symbol 0's length, 3 bits for start - 1, and then 3
    // bits per length from start on until a 7. Symbols 1 to start - 1, and every symbol after the
    // 7, get length 0.
    small.lengths_[0] = static_cast<std::uint8_t>(bits.read(3));
    const int start = static_cast<int>(bits.read(3)) + 1;
    int count = 0;
    for (int i = 1; i < 24; ++i) {
        if (i < start || count == 7) {
            small.lengths_[i] = 0;
        } else {
            count = static_cast<int>(bits.read(3));
            small.lengths_[i] = static_cast<std::uint8_t>(count == 7 ? 0 : count);
        }
    }
    if (!small.build()) return false;

    int rle_bits = 0;
    // rle_bits is the bit count of symbols - 9: for 256 symbols it is 8, from 247.
    for (unsigned t = static_cast<unsigned>(symbols_ - 9); t != 0; t >>= 1) ++rle_bits;
    int last = 0;
    int s = 0;
    while (s < symbols_) {
        const int v = small.decode(bits);
        if (v < 0) return false;
        if (v != 0) {
            last = v - 1;
            lengths_[s++] = static_cast<std::uint8_t>(last);
            continue;
        }
        // The 3 bits give repeats of 2 to 8 directly, and their top value means 9 plus an rle_bits
        // extra. So 7 followed by 20 gives 29 repeats.
        int repeat = static_cast<int>(bits.read(3)) + 2;
        if (repeat == 9) repeat += static_cast<int>(bits.read(rle_bits));
        // A repeat that runs past the last symbol is cut short here; import_rle refuses the same
        // case.
        for (; repeat != 0 && s < symbols_; --repeat) lengths_[s++] = static_cast<std::uint8_t>(last);
        if (bits.overrun()) return false;
    }
    return !bits.overrun() && build();
}

// ---------------------------------------------------------------------------
// Encoder

HuffmanEncoder::HuffmanEncoder(int symbols, int max_bits)
    : symbols_(symbols), max_bits_(max_bits), histogram_(static_cast<std::size_t>(symbols)),
      lengths_(static_cast<std::size_t>(symbols)), codes_(static_cast<std::size_t>(symbols)) {}

// Only the counts are reset; the lengths and codes of the last build stay until build() runs
// again.
void HuffmanEncoder::clear() { std::fill(histogram_.begin(), histogram_.end(), 0); }

namespace {

// Huffman code lengths for the weights (0: unused); the longest length.
int huffman_lengths(const std::vector<std::uint64_t>& weights, std::vector<std::uint8_t>& lengths) {
    const int n = static_cast<int>(weights.size());
    std::fill(lengths.begin(), lengths.end(), 0);
    // Nodes: the leaves, then the joins; parent links give the depths.
    std::vector<int> parent(static_cast<std::size_t>(2 * n), -1);
    using Item = std::pair<std::uint64_t, int>;
    // Ties pop by lower node index, because pairs compare by their second member, so the same
    // counts always give the same lengths.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    int used = 0;
    for (int s = 0; s < n; ++s)
        if (weights[s] != 0) {
            queue.push({weights[s], s});
            ++used;
        }
    if (used == 0) return 0;
    // A single used symbol still gets a one-bit code.
    if (used == 1) {
        lengths[queue.top().second] = 1;
        return 1;
    }
    int next = n;
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        parent[a.second] = next;
        parent[b.second] = next;
        queue.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (int s = 0; s < n; ++s) {
        if (weights[s] == 0) continue;
        int depth = 0;
        // The depth is the number of joins above the leaf. It is capped at 255 only in `lengths`,
        // and `longest` keeps the real depth.
        for (int k = s; parent[k] != -1; k = parent[k]) ++depth;
        lengths[s] = static_cast<std::uint8_t>(std::min(depth, 255));
        longest = std::max(longest, depth);
    }
    return longest;
}

}  // namespace

void HuffmanEncoder::build() {
    // Flatten the counts until the code fits max_bits: the largest scale at
    // which every used symbol still counts at least 1 and no code is too
    // long, found by halving the range.
    std::uint64_t total = 0;
    for (std::uint32_t h : histogram_) total += h;
    std::vector<std::uint64_t> weights(static_cast<std::size_t>(symbols_));
    std::vector<std::uint8_t> trial(static_cast<std::size_t>(symbols_));
    auto scaled = [&](std::uint64_t scale) {
        for (int s = 0; s < symbols_; ++s)
            weights[s] = histogram_[s] == 0 ? 0 : std::max<std::uint64_t>(1, histogram_[s] * scale / std::max<std::uint64_t>(total, 1));
        return huffman_lengths(weights, trial);
    };
    bool found = false;
    // Scale `total` leaves the counts as they are, so a code that already fits is used unchanged.
    if (scaled(total) <= max_bits_) {
        lengths_ = trial;
        found = true;
    } else {
        std::uint64_t low = 0, high = total;
        while (high - low > 1) {
            const std::uint64_t mid = low + (high - low) / 2;
            if (scaled(mid) <= max_bits_) {
                low = mid;
                // `low` always holds the last scale that fit, and lengths_ holds that scale's
                // lengths.
                lengths_ = trial;
                found = true;
            } else {
                high = mid;
            }
        }
    }
    if (!found) {
        scaled(0);  // every used symbol weighs 1: a balanced code
        lengths_ = trial;
    }
    // The return value is not checked here.
    canonical_codes(lengths_.data(), symbols_, max_bits_, codes_.data());
}

void HuffmanEncoder::export_rle(BitWriter& bits) const {
    const int field = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
    for (int s = 0; s < symbols_;) {
        const int v = lengths_[s];
        int run = 1;
        while (s + run < symbols_ && lengths_[s + run] == v && run < 18) ++run;
        // Runs of length 1 are never packed, since the escape "1 1" reads back as one length of 1.
        // Five lengths of 5 go out as "1 5 2".
        if (v != 1 && run >= 3) {
            bits.write(1, field);
            bits.write(static_cast<std::uint32_t>(v), field);
            bits.write(static_cast<std::uint32_t>(run - 3), field);
            s += run;
        } else {
            if (v == 1) bits.write(1, field);
            bits.write(static_cast<std::uint32_t>(v), field);
            ++s;
        }
    }
}

void HuffmanEncoder::export_huffman(BitWriter& bits) const {
    // The lengths as tokens: v + 1 for a length v, 0 with a count for a
    // repeat of the last length.
    struct Token {
        int symbol;
        int repeat;
    };
    std::vector<Token> tokens;
    int rle_bits = 0;
    for (unsigned t = static_cast<unsigned>(symbols_ - 9); t != 0; t >>= 1) ++rle_bits;
    // For 256 symbols this is 9 + 256 - 1 = 264, the most that one extended repeat can hold.
    const int max_repeat = 9 + (1 << rle_bits) - 1;
    for (int s = 0; s < symbols_;) {
        const int v = lengths_[s];
        tokens.push_back({v + 1, 0});
        int run = 0;
        while (s + 1 + run < symbols_ && lengths_[s + 1 + run] == v) ++run;
        s += 1 + run;
        while (run >= 2) {
            const int take = std::min(run, max_repeat);
            tokens.push_back({0, take});
            run -= take;
        }
        // A run longer than a repeat can hold may leave one follower over, and that follower goes
        // out as another literal.
        if (run == 1) tokens.push_back({v + 1, 0});
    }
    HuffmanEncoder small(24, 6);
    for (const Token& t : tokens) small.count(t.symbol);
    small.build();

    bits.write(small.lengths_[0], 3);
    int first = 1;
    while (first < 24 && small.lengths_[first] == 0) ++first;
    int last = 23;
    while (last > 0 && small.lengths_[last] == 0) --last;
    // start - 1 must fit 3 bits, so start is capped at 8; lengths from 8 up to first - 1 are then
    // written as zeros. The small code's max_bits of 6 keeps every written length below 7, the end
    // mark.
    const int start = std::min(first, 8);
    bits.write(static_cast<std::uint32_t>(start - 1), 3);
    for (int i = start; i <= last; ++i) bits.write(small.lengths_[i], 3);
    if (last < 23) bits.write(7, 3);

    for (const Token& t : tokens) {
        small.encode(bits, t.symbol);
        if (t.symbol != 0) continue;
        // Repeats of 2 to 8 go out as repeat - 2. Larger ones go out as 7 and then repeat - 9 in
        // rle_bits bits, as import_huffman reads them.
        if (t.repeat < 9) {
            bits.write(static_cast<std::uint32_t>(t.repeat - 2), 3);
        } else {
            bits.write(7, 3);
            bits.write(static_cast<std::uint32_t>(t.repeat - 9), rle_bits);
        }
    }
}

}  // namespace redisc::chd
