/*
 * Buffers a File for block loops: ChunkReader serves fetches from one window, reloaded at any
 * offset that misses, and ChunkWriter gathers puts until the next would overflow, flushing first.
 * Both keep a reference to the File, which must outlive them.
 */
#include "compress/block_io.h"

#include <cstring>

namespace redisc {

ChunkReader::ChunkReader(File& file, std::size_t window) : file_(file), buffer_(window) {}

const std::uint8_t* ChunkReader::fetch(std::uint64_t offset, std::size_t n, std::size_t& got) {
    if (n > buffer_.size()) {
        // A unit larger than the window: grow it and read afresh.
        buffer_.resize(n);
        length_ = 0;
        at_end_ = false;
    }
    // A hit needs the offset inside the loaded bytes and either n bytes loaded or the window at
    // end of file: start 0, length 100, at end, offset 90, n 20 gives got 10 with no read.
    if (offset >= start_ && offset - start_ <= length_) {
        std::size_t in = static_cast<std::size_t>(offset - start_);
        std::size_t have = length_ - in;
        if (have >= n || at_end_) {
            got = have < n ? have : n;
            return buffer_.data() + in;
        }
    }
    if (file_.position() != offset && !file_.seek(offset)) {
        got = 0;
        return nullptr;
    }
    start_ = offset;
    length_ = file_.read_some(buffer_.data(), buffer_.size());
    if (file_.failed()) {
        length_ = 0;
        got = 0;
        return nullptr;
    }
    at_end_ = length_ < buffer_.size();
    got = length_ < n ? length_ : n;
    return buffer_.data();
}

ChunkWriter::ChunkWriter(File& file, std::size_t capacity) : file_(file), buffer_(capacity) {}

bool ChunkWriter::put(const void* bytes, std::size_t n) {
    if (used_ + n > buffer_.size()) {
        if (!flush()) return false;
        // Once the buffer is flushed, a write as large as the buffer goes straight to the file.
        if (n >= buffer_.size()) return file_.write(bytes, n);
    }
    if (n != 0) std::memcpy(buffer_.data() + used_, bytes, n);
    used_ += n;
    return true;
}

bool ChunkWriter::flush() {
    if (used_ == 0) return !file_.failed();
    bool ok = file_.write(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

}  // namespace redisc
