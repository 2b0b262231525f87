// The decoded content of an image, handed out in order, batch by batch. The
// calling thread (the command's) reads each batch's stored units from the
// file; worker threads decode them ahead, a bounded window of batches in
// flight, so hashing or comparing on the calling thread overlaps decoding on
// the others. Workers touch nothing but the batch they were given and their
// own codecs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compress/image_reader.h"

namespace redisc {

// Decoding threads worth starting for a reader: none for the formats whose
// units are stored as they are (ISO, BIN), else `threads` (0: one per core;
// 1: none, the calling thread decodes).
unsigned decode_workers(const ImageReader& reader, unsigned threads = 0);

class ContentStream {
public:
    struct Batch {
        std::uint64_t offset = 0;  // of its first byte in the image
        std::size_t size = 0;      // decoded bytes in `bytes`
        std::vector<std::uint8_t> bytes;
        // The unit that could not be read or decoded; the bytes before it
        // are good. The stream ends with this batch.
        ReadError error;
    };

    // `workers` threads decode (0: next() decodes each batch itself).
    ContentStream(ImageReader& reader, unsigned workers);
    // Stops and joins the workers, whatever is still in flight.
    ~ContentStream();
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // The next batch in order, valid until the next call; nullptr after the
    // last one (or after a batch that carried an error).
    const Batch* next();
    // Reads the stored units of the batches after the one handed out, as far
    // as the window allows, without giving that one back: for the time the
    // calling thread would otherwise only wait.
    void prefetch() { fill(); }

    ImageReader& reader() { return reader_; }
    std::uint64_t batch_count() const { return batches_; }
    // Batches handed out so far.
    std::uint64_t batches_done() const { return next_out_; }

private:
    enum class State { Free, Queued, Decoded };
    struct Slot {
        State state = State::Free;
        std::uint64_t index = 0;
        std::uint64_t first_unit = 0;
        std::uint64_t units = 0;
        std::vector<StoredUnit> stored;
        Batch batch;
    };

    void fill();
    void fetch(Slot& slot, std::uint64_t index);
    void decode(Slot& slot, Decoders& codecs);
    void work();

    ImageReader& reader_;
    std::uint64_t units_per_batch_;
    std::uint64_t batches_;
    std::vector<Slot> slots_;
    std::uint64_t next_fetch_ = 0;
    std::uint64_t next_out_ = 0;
    Slot* held_ = nullptr;  // the batch handed out last
    bool ended_ = false;    // a fetch failed: no batch after it is fetched
    Decoders inline_codecs_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_ready_;
    std::deque<Slot*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace redisc
