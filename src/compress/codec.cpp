#include "compress/codec.h"

#include <atomic>
#include <stdexcept>

#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace redisc {

namespace {

constexpr int kMemLevel = 8;

int window_bits(Method method) { return method == Method::Deflate ? -15 : 15; }

std::string text_of(const z_stream& stream, int result) {
    if (stream.msg != nullptr) return stream.msg;
    const char* text = zError(result);
    return text != nullptr && *text != '\0' ? text : "error";
}

CodecResult result_of(CodecResult::Kind kind, std::size_t size, int code, std::string message) {
    CodecResult r;
    r.kind = kind;
    r.size = size;
    r.code = code;
    r.message = std::move(message);
    return r;
}

// zlib counts its buffers in 32 bits; our units are far smaller, but a
// caller's mistake must not wrap around.
bool fits_uint(std::size_t n) { return n <= std::numeric_limits<uInt>::max(); }

class ZlibEncoder final : public Encoder {
public:
    ZlibEncoder(Method method, int level) : method_(method) {
        // The macro hands zlib the version of the header we were built with,
        // so zlib can refuse a library that does not match it.
        int result = deflateInit2(&stream_, level, Z_DEFLATED, window_bits(method), kMemLevel, Z_DEFAULT_STRATEGY);
        open_ = result == Z_OK;
        if (!open_) setup_ = result_of(CodecResult::Kind::Failed, 0, result, text_of(stream_, result));
    }
    ~ZlibEncoder() override {
        if (open_) deflateEnd(&stream_);
    }

    Method method() const override { return method_; }
    const CodecResult& setup() const override { return setup_; }

    CodecResult encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) override {
        if (!open_) return setup_;
        if (!fits_uint(n) || !fits_uint(room)) return result_of(CodecResult::Kind::Failed, 0, Z_BUF_ERROR, "unit too large");
        stream_.msg = nullptr;
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(n);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(room);
        const int result = deflate(&stream_, Z_FINISH);
        const std::size_t produced = room - stream_.avail_out;
        std::string message = result == Z_STREAM_END ? std::string() : text_of(stream_, result);
        // Every unit is a stream of its own: start the next one afresh,
        // also after one that ran out of room.
        const int reset = deflateReset(&stream_);
        if (result == Z_STREAM_END) {
            if (reset != Z_OK) return result_of(CodecResult::Kind::Failed, produced, reset, text_of(stream_, reset));
            return result_of(CodecResult::Kind::Ok, produced, Z_OK, {});
        }
        // Z_OK or Z_BUF_ERROR with all input given means the output was full.
        if (result == Z_OK || result == Z_BUF_ERROR)
            return result_of(CodecResult::Kind::NoRoom, produced, result, std::move(message));
        return result_of(CodecResult::Kind::Failed, produced, result, std::move(message));
    }

    CodecResult close() override {
        if (!open_) return setup_;
        open_ = false;
        const int result = deflateEnd(&stream_);
        if (result != Z_OK) return result_of(CodecResult::Kind::Failed, 0, result, text_of(stream_, result));
        return {};
    }

private:
    Method method_;
    z_stream stream_{};
    bool open_ = false;
    CodecResult setup_;
};

class ZlibDecoder final : public Decoder {
public:
    explicit ZlibDecoder(Method method) : method_(method) {
        int result = inflateInit2(&stream_, window_bits(method));
        open_ = result == Z_OK;
        if (!open_) setup_ = result_of(CodecResult::Kind::Failed, 0, result, text_of(stream_, result));
    }
    ~ZlibDecoder() override {
        if (open_) inflateEnd(&stream_);
    }

    Method method() const override { return method_; }
    const CodecResult& setup() const override { return setup_; }

    CodecResult decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) override {
        if (!open_) return setup_;
        if (!fits_uint(n) || !fits_uint(room)) return result_of(CodecResult::Kind::Failed, 0, Z_BUF_ERROR, "unit too large");
        if (used_) {
            const int reset = inflateReset(&stream_);
            if (reset != Z_OK) return result_of(CodecResult::Kind::Failed, 0, reset, text_of(stream_, reset));
        }
        used_ = true;
        stream_.msg = nullptr;
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(n);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream_, Z_FINISH);
        const std::size_t produced = room - stream_.avail_out;
        if (result == Z_STREAM_END) return result_of(CodecResult::Kind::Ok, produced, Z_OK, {});
        // The input ran out, or the output room did, before the stream ended.
        if (result == Z_OK || result == Z_BUF_ERROR)
            return result_of(CodecResult::Kind::Unended, produced, result, text_of(stream_, result));
        if (result == Z_MEM_ERROR)
            return result_of(CodecResult::Kind::Failed, produced, result, text_of(stream_, result));
        return result_of(CodecResult::Kind::Damaged, produced, result, text_of(stream_, result));
    }

    CodecResult close() override {
        if (!open_) return setup_;
        open_ = false;
        const int result = inflateEnd(&stream_);
        if (result != Z_OK) return result_of(CodecResult::Kind::Failed, 0, result, text_of(stream_, result));
        return {};
    }

private:
    Method method_;
    z_stream stream_{};
    bool open_ = false;
    bool used_ = false;
    CodecResult setup_;
};

// LZ4 HC at levels 3 to 12, or LZ4's fast compressor at level 0.
class Lz4Encoder final : public Encoder {
public:
    explicit Lz4Encoder(int level)
        : fast_(level == 0), level_(std::clamp(level, LZ4HC_CLEVEL_MIN, LZ4HC_CLEVEL_MAX)) {
        if (fast_) {
            fast_state_.resize(static_cast<std::size_t>(LZ4_sizeofState()));
            LZ4_initStream(fast_state_.data(), fast_state_.size());
        } else {
            stream_ = LZ4_createStreamHC();
            if (!stream_) setup_ = result_of(CodecResult::Kind::Failed, 0, 0, "out of memory for the LZ4 HC state");
        }
    }
    ~Lz4Encoder() override { LZ4_freeStreamHC(stream_); }
    Lz4Encoder(const Lz4Encoder&) = delete;
    Lz4Encoder& operator=(const Lz4Encoder&) = delete;

    Method method() const override { return Method::Lz4; }
    const CodecResult& setup() const override { return setup_; }

    CodecResult encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) override {
        if (!setup_.ok()) return setup_;
        constexpr std::size_t kMax = LZ4_MAX_INPUT_SIZE;
        if (n > kMax) return result_of(CodecResult::Kind::Failed, 0, 0, "unit too large for LZ4");
        const int capacity = static_cast<int>(std::min(room, kMax));
        const char* src = reinterpret_cast<const char*>(in);
        char* dst = reinterpret_cast<char*>(out);
        int size = 0;
        if (fast_) {
            // LZ4_compress_default's own call, on a state kept between units.
            size = LZ4_compress_fast_extState(fast_state_.data(), src, dst, static_cast<int>(n), capacity, 1);
        } else {
            // Every unit stands alone: the fast reset forgets the earlier unit
            // (its positions fall out of the window) without clearing the whole
            // state, which for 2048-byte blocks cost more than compressing them.
            LZ4_resetStreamHC_fast(stream_, level_);
            size = LZ4_compress_HC_continue(stream_, src, dst, static_cast<int>(n), capacity);
        }
        if (size <= 0 && n != 0) {
            // A failed call leaves the state undefined: clear it whole.
            if (fast_) LZ4_initStream(fast_state_.data(), fast_state_.size());
            else LZ4_initStreamHC(stream_, sizeof *stream_);
            return result_of(CodecResult::Kind::NoRoom, 0, size, "does not fit");
        }
        return result_of(CodecResult::Kind::Ok, static_cast<std::size_t>(size), size, {});
    }

private:
    bool fast_;
    int level_;
    LZ4_streamHC_t* stream_ = nullptr;
    std::vector<char> fast_state_;
    CodecResult setup_;
};

class Lz4Decoder final : public Decoder {
public:
    Method method() const override { return Method::Lz4; }
    const CodecResult& setup() const override { return setup_; }

    CodecResult decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) override {
        constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
        if (n > kMax || room > kMax) return result_of(CodecResult::Kind::Failed, 0, 0, "unit too large for LZ4");
        // Bounded on both sides: it never reads past n bytes nor writes past room.
        const int size = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                             static_cast<int>(n), static_cast<int>(room));
        // LZ4 does not tell damaged data from data that need more room.
        if (size < 0) return result_of(CodecResult::Kind::Damaged, 0, size, "damaged LZ4 data");
        return result_of(CodecResult::Kind::Ok, static_cast<std::size_t>(size), size, {});
    }

private:
    CodecResult setup_;
};

class LibdeflateEncoder final : public Encoder {
public:
    LibdeflateEncoder(Method method, int level)
        : method_(method), compressor_(libdeflate_alloc_compressor(std::clamp(level, 1, 12))) {
        if (compressor_ == nullptr) setup_ = result_of(CodecResult::Kind::Failed, 0, 0, "out of memory for libdeflate");
    }
    ~LibdeflateEncoder() override {
        if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    }
    LibdeflateEncoder(const LibdeflateEncoder&) = delete;
    LibdeflateEncoder& operator=(const LibdeflateEncoder&) = delete;

    Method method() const override { return method_; }
    const CodecResult& setup() const override { return setup_; }

    CodecResult encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) override {
        if (!setup_.ok()) return setup_;
        const std::size_t size = method_ == Method::Deflate
                                     ? libdeflate_deflate_compress(compressor_, in, n, out, room)
                                     : libdeflate_zlib_compress(compressor_, in, n, out, room);
        if (size == 0) return result_of(CodecResult::Kind::NoRoom, 0, 0, "does not fit");
        return result_of(CodecResult::Kind::Ok, size, 0, {});
    }

private:
    Method method_;
    libdeflate_compressor* compressor_;
    CodecResult setup_;
};

}  // namespace

std::unique_ptr<Encoder> make_deflate_encoder(Method method, int level) {
    return std::make_unique<ZlibEncoder>(method, level);
}

std::unique_ptr<Encoder> make_libdeflate_encoder(Method method, int level) {
    return std::make_unique<LibdeflateEncoder>(method, level);
}

std::unique_ptr<Encoder> make_encoder(Method method, Engine engine, int level) {
    if (engine == Engine::Libdeflate) return make_libdeflate_encoder(method, level);
    return make_deflate_encoder(method, level);
}

std::unique_ptr<Encoder> make_lz4_encoder(int hc_level) { return std::make_unique<Lz4Encoder>(hc_level); }

// zlib decodes every deflate unit, though libdeflate's decompressor is
// faster: libdeflate accepts, on purpose, some streams that break the format
// (symbols 286 and 287, over-long code length lists) and decodes them to
// bytes of its own choosing, where zlib reports the damage. A damaged block
// must be reported, never turned into plausible sectors.
std::unique_ptr<Decoder> make_decoder(Method method) {
    if (method == Method::Lz4) return std::make_unique<Lz4Decoder>();
    return std::make_unique<ZlibDecoder>(method);
}

namespace {
std::atomic<DecoderFactory> chd_factory{nullptr};
}  // namespace

void set_decoder_factory(Method method, DecoderFactory factory) {
    if (method == Method::Chd) chd_factory.store(factory);
}

Decoder& Decoders::get(Method method) {
    if (method == Method::Chd) {
        if (!chd_) {
            DecoderFactory make = chd_factory.load();
            if (make == nullptr) throw std::logic_error("no CHD decoder: the CHD reader was not opened");
            chd_ = make();
        }
        return *chd_;
    }
    std::unique_ptr<Decoder>& slot = method == Method::Lz4 ? lz4_ : method == Method::Zlib ? zlib_ : deflate_;
    if (!slot) slot = make_decoder(method);
    return *slot;
}

int lz4_hc_level(int level) { return level == 0 ? 0 : std::clamp(level + 3, LZ4HC_CLEVEL_MIN + 1, LZ4HC_CLEVEL_MAX); }

}  // namespace redisc
