/*
 * Compares the decoded content of two images chunk by chunk, in one pass each. Each image is read
 * through its own ContentStream, wrapped as StreamChunks. The expected side is also wrapped by
 * ChangedChunks, which writes the expected volume size over the primary descriptor field and
 * appends the allowed zero bytes after the content. compare_content draws chunks from both sides,
 * compares their overlap, and reports the first differing sector, a read failure, a cancel, or
 * sameness.
 */
#include "inspect/content_compare.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "inspect/content_stream.h"
#include "inspect/read_error_text.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// A content as a run of byte chunks in order.
class Chunks {
public:
    virtual ~Chunks() = default;
    // The next chunk (n may be 0); false at the end or after a failure.
    virtual bool next(const std::uint8_t*& data, std::size_t& n) = 0;
    // After next() returned false: empty at a clean end, else what failed.
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// Turns a ContentStream's batches into chunks. A batch that carries an error ends it with text
// naming the file and format; a pipeline failure ends it with the status text. Each side gets half
// of kPipelineBudget.
class StreamChunks final : public Chunks {
public:
    // The two images of a comparison share one budget.
    StreamChunks(ImageReader& reader, unsigned threads)
        : stream_(reader, decode_workers(reader, threads), kPipelineBudget / 2) {}
    bool next(const std::uint8_t*& data, std::size_t& n) override {
        const ContentStream::Batch* batch = stream_.next();
        if (batch == nullptr) {
            if (!stream_.failure().ok()) error_ = stream_.failure().text();
            return false;
        }
        if (!batch->error.ok()) {
            ImageReader& r = stream_.reader();
            error_ = read_error_text(batch->error, r.path(), r.format());
            return false;
        }
        data = batch->bytes.data();
        n = batch->size;
        return true;
    }

private:
    ContentStream stream_;
};

// The input's content as the output must hold it.
class ChangedChunks final : public Chunks {
public:
    // Zeros to append once the input ends: padded_bytes plus added_zero_sectors whole sectors.
    ChangedChunks(Chunks& input, const ExpectedChanges& changes)
        : input_(input),
          zeros_left_(changes.padded_bytes + changes.added_zero_sectors * kSectorSize),
          changes_(changes) {
        if (changes.volume_sectors) put_u32_both(volume_, *changes.volume_sectors);
    }
    // Passes input chunks through, patched, until the input ends. An input error ends this side
    // too; otherwise zeros follow, at most 1 MiB per chunk, until zeros_left_ reaches 0.
    bool next(const std::uint8_t*& data, std::size_t& n) override {
        if (!input_done_) {
            if (input_.next(data, n)) {
                patch(data, n);
                position_ += n;
                return true;
            }
            input_done_ = true;
            error_ = input_.error();
            if (!error_.empty()) return false;
        }
        if (zeros_left_ == 0) return false;
        static const std::vector<std::uint8_t> zeros(1u << 20, 0);
        n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros_left_, zeros.size()));
        data = zeros.data();
        zeros_left_ -= n;
        return true;
    }

private:
    // Copies a chunk that overlaps the 8-byte field into scratch_ and writes volume_ over the
    // overlap. Example: a chunk of 6 bytes starting 4 before the field gets volume_[0] and
    // volume_[1] at indices 4 and 5.
    void patch(const std::uint8_t*& data, std::size_t n) {
        if (!changes_.volume_sectors) return;
        const std::uint64_t field = kVolumeSizeOffset;
        if (position_ >= field + sizeof volume_ || position_ + n <= field) return;
        scratch_.assign(data, data + n);
        for (std::uint64_t i = 0; i < sizeof volume_; ++i)
            if (field + i >= position_ && field + i < position_ + n) scratch_[field + i - position_] = volume_[i];
        data = scratch_.data();
    }

    Chunks& input_;
    bool input_done_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t zeros_left_;
    ExpectedChanges changes_;
    std::uint8_t volume_[8] = {};
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

Comparison compare_content(ImageReader& expected, ImageReader& actual, const ExpectedChanges& changes,
                           const std::function<bool(std::uint64_t)>& progress, unsigned threads) {
    Comparison c;
    // The expected size includes the appended zeros, so it can be checked against actual_size.
    c.expected_size = expected.size() + changes.padded_bytes + changes.added_zero_sectors * kSectorSize;
    c.actual_size = actual.size();
    // The images that need decoding share the threads.
    const unsigned decoding = (decode_workers(expected, 1) != 0) + (decode_workers(actual, 1) != 0);
    const unsigned each = decoding == 0 ? 1 : std::max(1u, threads / decoding);
    StreamChunks input(expected, each);
    ChangedChunks want(input, changes);
    StreamChunks have(actual, each);

    const std::uint8_t* a = nullptr;
    const std::uint8_t* b = nullptr;
    std::size_t na = 0, nb = 0;
    bool a_end = false, b_end = false;
    std::uint64_t offset = 0;
    for (;;) {
        while (na == 0 && !a_end) a_end = !want.next(a, na);
        while (nb == 0 && !b_end) b_end = !have.next(b, nb);
        if (!want.error().empty() || !have.error().empty()) {
            c.result = Comparison::Result::Failed;
            c.error = !want.error().empty() ? want.error() : have.error();
            return c;
        }
        // Ends the loop when either side has no bytes left.
        if (na == 0 || nb == 0) break;
        const std::size_t m = std::min(na, nb);
        if (std::memcmp(a, b, m) != 0) {
            std::size_t i = 0;
            while (a[i] == b[i]) ++i;
            c.result = Comparison::Result::Differ;
            // Example: offset 4096 plus i = 10 reports sector 4106 / kSectorSize.
            c.first_difference = (offset + i) / kSectorSize;
            return c;
        }
        a += m;
        b += m;
        na -= m;
        nb -= m;
        offset += m;
        // Progress is reported only when a chunk on either side is used up, so roughly once per
        // chunk and not once per byte.
        if (progress && (na == 0 || nb == 0) && !progress(offset)) {
            c.result = Comparison::Result::Cancelled;
            return c;
        }
    }
    // Example: if the expected content has one more sector, the other side ends first and the
    // first missing sector is reported.
    if (na != 0 || nb != 0) {
        // One ended where the other goes on: the first sector one lacks.
        c.result = Comparison::Result::Differ;
        c.first_difference = offset / kSectorSize;
    }
    return c;
}

}  // namespace redisc
