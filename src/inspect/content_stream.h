// The decoded content of an image, handed out in order, batch by batch,
// through the commands' one pipeline: the calling thread (the command's)
// reads each batch's stored units from the file; worker threads decode them
// ahead, the batches in flight bounded by the pipeline's memory budget, so
// hashing or comparing on the calling thread overlaps decoding on the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compress/image_reader.h"
#include "compress/pipeline.h"

namespace redisc {

// Decoding threads worth starting for a reader: none for the formats whose
// units are stored as they are (ISO, BIN), `threads` (the user's choice, at
// least one) for the others.
unsigned decode_workers(const ImageReader& reader, unsigned threads);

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

    // `workers` threads decode (0: next() decodes each batch itself); the
    // batches in flight hold at most about `budget` bytes.
    ContentStream(ImageReader& reader, unsigned workers, std::size_t budget = kPipelineBudget);
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // The next batch in order, valid until the next call; nullptr after the
    // last one, after a batch that carried an error, or when decoding itself
    // failed (see failure()).
    const Batch* next();
    // Reads the stored units of the batches after the one handed out, as far
    // as the memory budget allows, without giving that one back: for the
    // time the calling thread would otherwise only wait.
    void prefetch() { pipeline_->prefetch(); }
    // Done, or what ended the decoding (memory running out on a worker).
    const Status& failure() const { return pipeline_->failure(); }

    ImageReader& reader() { return reader_; }
    std::uint64_t batch_count() const { return batches_; }

private:
    struct Job {
        std::uint64_t first_unit = 0;
        std::uint64_t units = 0;
        std::vector<StoredUnit> stored;
        Batch batch;
    };

    bool fetch(std::uint64_t index, Job& job);
    void decode(Job& job, Decoders& codecs);

    ImageReader& reader_;
    std::uint64_t units_per_batch_;
    std::uint64_t batches_;
    std::vector<std::unique_ptr<Decoders>> codecs_;
    std::unique_ptr<OrderedPipeline<Job, Decoders>> pipeline_;
    bool ended_ = false;  // a batch carried an error: nothing after it
};

}  // namespace redisc
