#include "inspect/content_stream.h"

#include <algorithm>

namespace redisc {

namespace {
// About this many image bytes per batch: large enough that handing a batch
// between threads costs nothing next to decoding it.
constexpr std::uint64_t kBatchBytes = 1u << 20;
}  // namespace

unsigned decode_workers(const ImageReader& reader, unsigned threads) {
    if (reader.format() == ImageFormat::Iso || reader.format() == ImageFormat::Bin) return 0;
    if (threads == 0) return std::max(1u, std::thread::hardware_concurrency());
    return threads == 1 ? 0 : threads;
}

ContentStream::ContentStream(ImageReader& reader, unsigned workers)
    : reader_(reader),
      units_per_batch_(std::max<std::uint64_t>(1, kBatchBytes / reader.unit_size())),
      batches_((reader.unit_count() + units_per_batch_ - 1) / units_per_batch_),
      slots_(workers == 0 ? 2 : 2 * workers + 2) {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ContentStream::~ContentStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ContentStream::fetch(Slot& slot, std::uint64_t index) {
    slot.index = index;
    slot.first_unit = index * units_per_batch_;
    slot.units = std::min(units_per_batch_, reader_.unit_count() - slot.first_unit);
    if (slot.stored.size() < slot.units) slot.stored.resize(static_cast<std::size_t>(slot.units));
    for (std::uint64_t u = 0; u < slot.units; ++u) {
        if (!reader_.fetch(slot.first_unit + u, slot.stored[static_cast<std::size_t>(u)])) {
            // decode reports the failure at this unit's turn.
            slot.units = u + 1;
            ended_ = true;
            break;
        }
    }
    slot.batch.offset = slot.first_unit * reader_.unit_size();
}

void ContentStream::decode(Slot& slot, Decoders& codecs) {
    Batch& batch = slot.batch;
    const std::size_t unit_size = reader_.unit_size();
    const std::size_t room = static_cast<std::size_t>(slot.units) * unit_size;
    if (batch.bytes.size() < room) batch.bytes.resize(room);
    batch.size = 0;
    batch.error = {};
    for (std::uint64_t u = 0; u < slot.units; ++u) {
        StoredUnit& unit = slot.stored[static_cast<std::size_t>(u)];
        if (!ImageReader::decode(unit, codecs, batch.bytes.data() + u * unit_size)) {
            batch.error = unit.error;
            return;
        }
        batch.size += unit.length;
    }
}

void ContentStream::work() {
    Decoders codecs;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Slot* slot = queue_.front();
        queue_.pop_front();
        lock.unlock();
        decode(*slot, codecs);
        lock.lock();
        slot->state = State::Decoded;
        batch_ready_.notify_all();
    }
}

void ContentStream::fill() {
    while (!ended_ && next_fetch_ < batches_) {
        Slot& slot = slots_[static_cast<std::size_t>(next_fetch_ % slots_.size())];
        {
            std::lock_guard lock(mutex_);
            if (slot.state != State::Free) return;
        }
        fetch(slot, next_fetch_++);
        if (workers_.empty()) {
            decode(slot, inline_codecs_);
            slot.state = State::Decoded;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            slot.state = State::Queued;
            queue_.push_back(&slot);
        }
        work_ready_.notify_one();
    }
}

const ContentStream::Batch* ContentStream::next() {
    if (held_ != nullptr) {
        const bool failed = !held_->batch.error.ok();
        {
            std::lock_guard lock(mutex_);
            held_->state = State::Free;
        }
        held_ = nullptr;
        if (failed) {
            next_out_ = batches_;
            return nullptr;
        }
    }
    fill();
    if (next_out_ >= next_fetch_) return nullptr;
    Slot& slot = slots_[static_cast<std::size_t>(next_out_ % slots_.size())];
    {
        std::unique_lock lock(mutex_);
        batch_ready_.wait(lock, [&] { return slot.state == State::Decoded; });
    }
    ++next_out_;
    held_ = &slot;
    return &slot.batch;
}

}  // namespace redisc
