/*
 * Runs a ContentStream on an OrderedPipeline. Image units are grouped into batches of about 1 MiB.
 * fetch reads a batch's stored units on the calling thread, decode turns them into bytes on a
 * worker using that worker's own Decoders, and next hands batches out in order. A batch that
 * carries an error ends the stream.
 */
#include "inspect/content_stream.h"

#include <algorithm>

#include "formats/formats.h"

namespace redisc {

namespace {
// About this many image bytes per batch: large enough that handing a batch
// between threads costs nothing next to decoding it.
constexpr std::uint64_t kBatchBytes = 1u << 20;
}  // namespace

unsigned decode_workers(const ImageReader& reader, unsigned threads) {
    // A plain image's units are its bytes: nothing to decode ahead.
    if (!format_row(reader.format()).compressed) return 0;
    return std::max(1u, threads);
}

ContentStream::ContentStream(ImageReader& reader, unsigned workers, std::size_t budget)
    : reader_(reader),
      units_per_batch_(std::max<std::uint64_t>(1, kBatchBytes / reader.unit_size())),
      batches_((reader.unit_count() + units_per_batch_ - 1) / units_per_batch_) {
    // At least one Decoders is created even with 0 workers, for decoding on the calling thread.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) codecs_.push_back(std::make_unique<Decoders>());
    std::vector<Decoders*> owners;
    for (const std::unique_ptr<Decoders>& c : codecs_) owners.push_back(c.get());
    // A batch holds its stored units and its decoded bytes.
    const std::size_t batch_bytes = static_cast<std::size_t>(2 * units_per_batch_ * reader.unit_size());
    UnitBatching batching;
    batching.units = 1;
    // Batches in flight: 2 per worker plus 2, capped by what the budget holds and never below 2.
    // Example: 4 workers allow 10 if the budget fits 10 batches.
    batching.window = std::max<std::size_t>(2, std::min<std::size_t>(2 * workers + 2, budget / batch_bytes));
    pipeline_ = std::make_unique<OrderedPipeline<Job, Decoders>>(
        batches_, owners, batching, [this](std::uint64_t index, Job& job) { return fetch(index, job); },
        [this](Job& job, Decoders& codecs) { decode(job, codecs); }, reader.path());
}

bool ContentStream::fetch(std::uint64_t index, Job& job) {
    job.first_unit = index * units_per_batch_;
    // The last batch takes only the units that remain.
    job.units = std::min(units_per_batch_, reader_.unit_count() - job.first_unit);
    if (job.stored.size() < job.units) job.stored.resize(static_cast<std::size_t>(job.units));
    job.batch.offset = job.first_unit * reader_.unit_size();
    for (std::uint64_t u = 0; u < job.units; ++u) {
        if (!reader_.fetch(job.first_unit + u, job.stored[static_cast<std::size_t>(u)])) {
            // decode reports the failure at this unit's turn.
            job.units = u + 1;
            return false;
        }
    }
    return true;
}

void ContentStream::decode(Job& job, Decoders& codecs) {
    Batch& batch = job.batch;
    const std::size_t unit_size = reader_.unit_size();
    const std::size_t room = static_cast<std::size_t>(job.units) * unit_size;
    // The buffer only grows, so a job reused for a shorter batch keeps its memory.
    if (batch.bytes.size() < room) batch.bytes.resize(room);
    batch.size = 0;
    batch.error = {};
    for (std::uint64_t u = 0; u < job.units; ++u) {
        StoredUnit& unit = job.stored[static_cast<std::size_t>(u)];
        // Each unit is decoded into its own slot. A failure stops the batch there, and size then
        // counts only the good units before it.
        if (!ImageReader::decode(unit, codecs, batch.bytes.data() + u * unit_size)) {
            batch.error = unit.error;
            return;
        }
        batch.size += unit.length;
    }
}

const ContentStream::Batch* ContentStream::next() {
    if (ended_) return nullptr;
    Job* job = pipeline_->next();
    if (job == nullptr) return nullptr;
    // After an error batch, later calls return nullptr without asking the pipeline.
    if (!job->batch.error.ok()) ended_ = true;
    return &job->batch;
}

}  // namespace redisc
