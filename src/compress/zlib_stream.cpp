/*
 * Wraps one zlib deflate or inflate stream that lives for a whole run, and makes each call treat
 * its input as one complete stream. The deflater resets after a stream it finished; the inflater
 * resets before every call after its first. Constructors keep zlib's initialisation result instead
 * of throwing, so callers check init_result(). end() and the destructors release only an open
 * stream. compress2 and uncompress turn zlib's raw results into the contracts of the one-shot
 * library functions of those names.
 */
#include "compress/zlib_stream.h"

namespace redisc {

namespace {
// The library version the initialisation calls name; zlib checks only its
// major number and the size of the stream record.
constexpr const char* kZlibVersion = "1.2.1";
constexpr int kMemLevel = 8;

// Prefers the stream's own message, then zError's text for the result, and falls back to "error"
// when zError gives nothing.
std::string text_of(const z_stream& stream, int result) {
    if (stream.msg != nullptr) return stream.msg;
    const char* text = zError(result);
    return text != nullptr && *text != '\0' ? text : "error";
}
}  // namespace

// open_ is set only on Z_OK, so the destructor and end() never call deflateEnd on a stream that
// was never set up.
Deflater::Deflater(int level, int window_bits) {
    init_result_ = deflateInit2_(&stream_, level, Z_DEFLATED, window_bits, kMemLevel, Z_DEFAULT_STRATEGY, kZlibVersion,
                                 static_cast<int>(sizeof(z_stream)));
    open_ = init_result_ == Z_OK;
}

Deflater::~Deflater() {
    if (open_) deflateEnd(&stream_);
}

int Deflater::compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room,
                       std::size_t& out_len) {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(n);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(room);
    // All input and Z_FINISH in one call: the stream completes only if `room` holds all of it;
    // otherwise deflate returns Z_OK or Z_BUF_ERROR with partial output.
    int result = deflate(&stream_, Z_FINISH);
    // Counts the bytes written even when the stream did not finish.
    out_len = room - stream_.avail_out;
    if (result == Z_STREAM_END) {
        // Only a finished stream is reset here; an unfinished one is left as deflate left it.
        int reset = deflateReset(&stream_);
        if (reset != Z_OK) return reset;
    }
    return result;
}

int Deflater::compress2(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room,
                        std::size_t& out_len) {
    int result = compress(in, n, out, room, out_len);
    if (result == Z_STREAM_END) return Z_OK;
    // Out of room: the stream cannot go on, so start the next one afresh.
    deflateReset(&stream_);
    // Z_OK after a Z_FINISH call means the output filled before the end, so it becomes
    // Z_BUF_ERROR; zlib's other errors pass through.
    return result == Z_OK ? Z_BUF_ERROR : result;
}

int Deflater::end() {
    if (!open_) return Z_STREAM_ERROR;
    open_ = false;
    return deflateEnd(&stream_);
}

std::string Deflater::message(int result) const { return text_of(stream_, result); }

Inflater::Inflater(int window_bits) {
    init_result_ = inflateInit2_(&stream_, window_bits, kZlibVersion, static_cast<int>(sizeof(z_stream)));
    open_ = init_result_ == Z_OK;
}

Inflater::~Inflater() {
    if (open_) inflateEnd(&stream_);
}

int Inflater::inflate_once(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, int flush,
                           std::size_t& produced) {
    // Resetting before the call, not after it, means even a call that stopped mid-stream leaves
    // the next call a fresh stream.
    if (dirty_) {
        int reset = inflateReset(&stream_);
        if (reset != Z_OK) return reset;
    }
    dirty_ = true;
    // Cleared so that message() reports this call's text, not one left by an earlier block.
    stream_.msg = nullptr;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(n);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(room);
    int result = inflate(&stream_, flush);
    produced = room - stream_.avail_out;
    return result;
}

int Inflater::uncompress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room,
                         std::size_t& produced) {
    int result = inflate_once(in, n, out, room, Z_FINISH, produced);
    if (result == Z_STREAM_END) return Z_OK;
    // Z_BUF_ERROR with output room still free means the input ran out before the stream ended, so
    // it is reported as Z_DATA_ERROR, as is a stream that asks for a dictionary.
    if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && stream_.avail_out != 0)) return Z_DATA_ERROR;
    return result == Z_OK ? Z_BUF_ERROR : result;
}

int Inflater::end() {
    if (!open_) return Z_STREAM_ERROR;
    open_ = false;
    return inflateEnd(&stream_);
}

std::string Inflater::message(int result) const { return text_of(stream_, result); }

}  // namespace redisc
