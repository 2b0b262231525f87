// Large buffered reads and writes for the block loops, so that a 2048-byte
// block does not cost a system call of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace redisc {

// Serves byte ranges of a file from one window that is refilled from the
// requested offset whenever a range falls outside it. Sequential requests
// therefore cost one read per window; scattered ones still work.
class ChunkReader {
public:
    ChunkReader(File& file, std::size_t window);

    // Up to n bytes at offset (the window grows to n when smaller); `got`
    // receives how many exist before the end of the file. Returns nullptr
    // with got 0 after a read error (see file.failed()).
    const std::uint8_t* fetch(std::uint64_t offset, std::size_t n, std::size_t& got);

private:
    File& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
    bool at_end_ = false;  // the window reaches the end of the file
};

// Collects small writes and passes them on in large ones.
class ChunkWriter {
public:
    ChunkWriter(File& file, std::size_t capacity);

    bool put(const void* bytes, std::size_t n);
    bool flush();

private:
    File& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

inline constexpr std::size_t kIoWindow = 1u << 20;

}  // namespace redisc
