/*
 * Writes a plain image: each unit passes through a packer that leaves it as it is and is appended
 * in order, units smaller than kIoWindow gathered by a ChunkWriter and larger ones written
 * directly to the output file. begin must run before append and finish, since it stores the output
 * and creates the chunk writer that they dereference. The file also builds the shared message for
 * a unit a packer could not compress.
 */
#include "compress/image_writer.h"

#include <optional>

#include "compress/block_io.h"

namespace redisc {

namespace {

class IsoWriter final : public ImageWriter {
public:
    // A unit size of 0 means large pieces, kIoWindow bytes each.
    IsoWriter(std::uint64_t size, std::uint32_t unit_bytes)
        : size_(size), unit_(unit_bytes != 0 ? unit_bytes : static_cast<std::uint32_t>(kIoWindow)) {}
    std::uint32_t unit_size() const override { return unit_; }
    // Rounds up, so a partial tail is one more unit: 5000 bytes in 2048-byte units make 3.
    std::uint64_t unit_count() const override { return (size_ + unit_ - 1) / unit_; }
    Status begin(OutputFile& output) override {
        output_ = &output;
        chunks_.emplace(output.file(), kIoWindow);
        return Status::done();
    }
    std::unique_ptr<UnitPacker> make_packer() override { return std::make_unique<CopyPacker>(); }
    Status append(std::uint64_t, const PackJob& job) override {
        // Small units are gathered; large ones go out as they are.
        const bool written = unit_ < kIoWindow ? chunks_->put(job.unit.data.data(), job.unit.length)
                                               : output_->file().write(job.unit.data.data(), job.unit.length);
        if (!written) return Status::io(output_->file());
        // Counts bytes handed over, including those still gathered and not yet flushed by finish.
        position_ += job.unit.length;
        return Status::done();
    }
    Status finish() override { return chunks_->flush() ? Status::done() : Status::io(output_->file()); }
    std::uint64_t position() const override { return position_; }

private:
    class CopyPacker final : public UnitPacker {
    public:
        // Nothing to pack: unit.data already holds the image bytes, and append writes `length` of
        // them.
        void pack(PackJob&) override {}
    };
    std::uint64_t size_;
    std::uint32_t unit_;
    std::uint64_t position_ = 0;
    OutputFile* output_ = nullptr;
    std::optional<ChunkWriter> chunks_;
};

}  // namespace

// Builds, for example, "Error: block 7 of <final path> could not be compressed: <codec message>".
Status pack_failure(const PackJob& job, std::uint64_t j, const char* unit, const OutputFile& output) {
    return Status::failed("Error: " + std::string(unit) + " " + std::to_string(j) + " of " + output.final_path() +
                          " could not be compressed: " + job.result.message);
}

std::unique_ptr<ImageWriter> make_iso_writer(std::uint64_t size, const WriterSettings& settings, std::string&) {
    // Never refuses, so `refused` is left as it is.
    return std::make_unique<IsoWriter>(size, settings.unit_bytes);
}

}  // namespace redisc
