// MSB-first bit streams of the CHD map and the Huffman codec. Reading past
// the end gives zeros and marks the stream as overrun, as the format's own
// reader does; a writer that runs out of room says so instead of writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace redisc::chd {

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next `bits` (0 to 32) bits, without taking them.
    std::uint32_t peek(int bits) const {
        if (bits == 0) return 0;
        std::uint64_t byte = pos_ >> 3;
        std::uint64_t window = 0;
        for (int i = 0; i < 5; ++i, ++byte) window = window << 8 | (byte < size_ ? data_[byte] : 0);
        const int skip = static_cast<int>(pos_ & 7);
        return static_cast<std::uint32_t>((window << skip) >> (40 - bits)) &
               static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1);
    }
    void remove(int bits) { pos_ += static_cast<std::uint64_t>(bits); }
    std::uint32_t read(int bits) {
        const std::uint32_t v = peek(bits);
        remove(bits);
        return v;
    }
    // More bits were taken than the data hold.
    bool overrun() const { return pos_ > std::uint64_t{size_} * 8; }
    // Whole bytes the bits taken so far touch.
    std::size_t bytes_used() const { return static_cast<std::size_t>((pos_ + 7) >> 3); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t pos_ = 0;
};

class BitWriter {
public:
    BitWriter(std::uint8_t* out, std::size_t room) : out_(out), room_(room) {}

    void write(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | ((value >> i) & 1);
            if (++count_ == 8) put();
        }
    }
    // Pads the last byte with zeros; the bytes written.
    std::size_t flush() {
        if (count_ != 0) {
            acc_ <<= 8 - count_;
            put();
        }
        return used_;
    }
    bool full() const { return full_; }

private:
    void put() {
        if (used_ < room_)
            out_[used_++] = static_cast<std::uint8_t>(acc_);
        else
            full_ = true;
        acc_ = 0;
        count_ = 0;
    }

    std::uint8_t* out_;
    std::size_t room_;
    std::size_t used_ = 0;
    std::uint32_t acc_ = 0;
    int count_ = 0;
    bool full_ = false;
};

}  // namespace redisc::chd
