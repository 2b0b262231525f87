#include "formats/image_writer.h"

#include <cstring>
#include <optional>

#include "compress/codec.h"
#include "compress/command_support.h"
#include "compress/cso.h"
#include "chd/writer.h"
#include "compress/block_io.h"

namespace redisc {

namespace {

// A packer around one encoder and the format's pack function.
class EncoderPacker final : public UnitPacker {
public:
    EncoderPacker(std::unique_ptr<Encoder> encoder, void (*pack)(PackJob&, Encoder&))
        : encoder_(std::move(encoder)), pack_(pack) {}
    void pack(PackJob& job) override { pack_(job, *encoder_); }
    CodecResult started() const override { return encoder_->setup(); }
    CodecResult close() override { return encoder_->close(); }

private:
    std::unique_ptr<Encoder> encoder_;
    void (*pack_)(PackJob&, Encoder&);
};

// A unit the packer could not compress, named with the output.
Status pack_failure(const PackJob& job, std::uint64_t j, const char* unit, const OutputFile& output) {
    return Status::failed("Error: " + std::string(unit) + " " + std::to_string(j) + " of " + output.final_path() +
                          " could not be compressed: " + job.result.message);
}

// A plain image: the content as it comes, gathered into large writes.
class IsoWriter final : public ImageWriter {
public:
    IsoWriter(std::uint64_t size, std::uint32_t unit_bytes)
        : size_(size), unit_(unit_bytes != 0 ? unit_bytes : static_cast<std::uint32_t>(kIoWindow)) {}
    std::uint32_t unit_size() const override { return unit_; }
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
        position_ += job.unit.length;
        return Status::done();
    }
    Status finish() override { return chunks_->flush() ? Status::done() : Status::io(output_->file()); }
    std::uint64_t position() const override { return position_; }

private:
    class CopyPacker final : public UnitPacker {
    public:
        void pack(PackJob&) override {}
    };
    std::uint64_t size_;
    std::uint32_t unit_;
    std::uint64_t position_ = 0;
    OutputFile* output_ = nullptr;
    std::optional<ChunkWriter> chunks_;
};

// CSO v1 or ZSO: 2048-byte blocks, deflated or LZ4 compressed.
class BlockWriter final : public ImageWriter {
public:
    BlockWriter(cso::Kind kind, std::uint64_t size, const WriterSettings& settings)
        : kind_(kind), writer_(kind, size), settings_(settings) {
        writer_.pad_to_sector(settings.pad_to_sector);
    }
    bool fits() const { return writer_.fits(); }
    std::uint32_t unit_size() const override { return cso::kBlockSize; }
    std::uint64_t unit_count() const override { return writer_.block_count(); }
    Status begin(OutputFile& output) override {
        output_ = &output;
        bool out_of_memory = false;
        if (writer_.begin(output.file(), out_of_memory)) return Status::done();
        if (!out_of_memory) return Status::io(output.file());
        fault_ = Fault::NoMemory;
        return Status::failed("Error: not enough memory for the index of " + output.final_path());
    }
    std::unique_ptr<UnitPacker> make_packer() override {
        std::unique_ptr<Encoder> encoder = kind_ == cso::Kind::Zso
                                               ? make_lz4_encoder(lz4_hc_level(settings_.level))
                                               : make_encoder(Method::Deflate, settings_.engine, settings_.level);
        return std::make_unique<EncoderPacker>(std::move(encoder), cso::pack_block);
    }
    Status append(std::uint64_t j, const PackJob& job) override {
        if (!job.result.ok()) return pack_failure(job, j, "block", *output_);
        const bool added = job.raw ? writer_.add(job.unit.data.data(), cso::kBlockSize, true)
                                   : writer_.add(job.out.data(), job.result.size, false);
        return added ? Status::done() : Status::io(output_->file());
    }
    Status finish() override { return writer_.finish() ? Status::done() : Status::io(output_->file()); }
    std::uint64_t position() const override { return writer_.position(); }

private:
    cso::Kind kind_;
    cso::Writer writer_;
    WriterSettings settings_;
    OutputFile* output_ = nullptr;
};

// DAX: 8192-byte frames, each a zlib stream, but for its NC areas.
class FrameWriter final : public ImageWriter {
public:
    FrameWriter(std::uint64_t size, const WriterSettings& settings)
        : settings_(settings), writer_(static_cast<std::uint32_t>(size), settings_.nc_table, settings_.nc_count) {}
    std::uint32_t unit_size() const override { return dax::kFrameSize; }
    std::uint64_t unit_count() const override { return writer_.frame_count(); }
    Status begin(OutputFile& output) override {
        output_ = &output;
        return writer_.begin(output.file()) ? Status::done() : Status::io(output.file());
    }
    std::unique_ptr<UnitPacker> make_packer() override {
        return std::make_unique<EncoderPacker>(make_encoder(Method::Zlib, settings_.engine, settings_.level),
                                               dax::pack_frame);
    }
    void prepare(std::uint64_t j, PackJob& job) const override {
        job.raw = dax::is_nc_frame(static_cast<std::uint32_t>(j), settings_.nc_table, settings_.nc_count);
    }
    Status append(std::uint64_t j, const PackJob& job) override {
        if (job.raw) return frame_added(writer_.add(job.unit.data.data(), dax::kFrameSize), *output_);
        if (!job.result.ok()) return pack_failure(job, j, "frame", *output_);
        return frame_added(writer_.add(job.out.data(), job.result.size), *output_);
    }
    Status finish() override {
        if (!writer_.flush()) return Status::io(output_->file());
        if (!writer_.seek_tables()) {
            fault_ = Fault::Seek;
            return Status::failed("Error: " + output_->final_path() + " cannot be positioned");
        }
        return writer_.write_tables() ? Status::done() : Status::io(output_->file());
    }
    std::uint64_t position() const override { return writer_.position(); }

private:
    WriterSettings settings_;  // the writer keeps a reference to its NC table
    dax::Writer writer_;
    OutputFile* output_ = nullptr;
};

// CHD, the DVD layout: hunks compressed by the best codec of the set, a
// repeat of an earlier hunk kept as a reference to it.
class HunkWriter final : public ImageWriter {
public:
    HunkWriter(std::uint64_t size, const chd::WriterSettings& settings) : settings_(settings), writer_(size, settings) {}
    std::uint32_t unit_size() const override { return settings_.hunk_bytes; }
    std::uint64_t unit_count() const override { return writer_.hunk_count(); }
    Status begin(OutputFile& output) override {
        output_ = &output;
        bool out_of_memory = false;
        if (writer_.begin(output.file(), out_of_memory)) return Status::done();
        if (!out_of_memory) return Status::io(output.file());
        fault_ = Fault::NoMemory;
        return Status::failed("Error: not enough memory for the map of " + output.final_path());
    }
    std::unique_ptr<UnitPacker> make_packer() override {
        return std::make_unique<HunkPacker>(settings_, writer_.seen(), writer_.encoders());
    }
    Status append(std::uint64_t j, const PackJob& job) override {
        const chd::HunkJob& hunk = static_cast<const HunkExtra&>(*job.extra).hunk;
        if (!hunk.result.ok())
            return Status::failed("Error: hunk " + std::to_string(j) + " of " + output_->final_path() +
                                  " could not be compressed: " + hunk.result.message);
        return writer_.add(hunk) ? Status::done() : Status::io(output_->file());
    }
    Status finish() override { return writer_.finish() ? Status::done() : Status::io(output_->file()); }
    std::uint64_t position() const override { return writer_.position(); }

private:
    struct HunkExtra final : PackExtra {
        chd::HunkJob hunk;
    };
    // Each worker's codecs; the hunk's bytes move into the job's hunk.
    class HunkPacker final : public UnitPacker {
    public:
        HunkPacker(const chd::WriterSettings& settings, chd::SeenHunks* seen, chd::EncoderPool& encoders)
            : coders_(settings, seen, encoders) {}
        void pack(PackJob& job) override {
            if (!job.extra) job.extra = std::make_unique<HunkExtra>();
            chd::HunkJob& hunk = static_cast<HunkExtra&>(*job.extra).hunk;
            std::swap(hunk.hunk.data, job.unit.data);
            hunk.hunk.index = job.unit.index;
            hunk.hunk.stored = job.unit.stored;
            hunk.hunk.length = job.unit.length;
            hunk.hunk.error = {};
            chd::pack_hunk(hunk, coders_);
        }

    private:
        chd::HunkCoders coders_;
    };

    chd::WriterSettings settings_;
    chd::Writer writer_;
    OutputFile* output_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageWriter> make_image_writer(const FormatRow& row, std::uint64_t size,
                                               const WriterSettings& settings, std::string& refused) {
    switch (row.format) {
        case ImageFormat::Iso: return std::make_unique<IsoWriter>(size, settings.unit_bytes);
        case ImageFormat::Cso:
        case ImageFormat::Zso: {
            auto writer = std::make_unique<BlockWriter>(row.format == ImageFormat::Zso ? cso::Kind::Zso : cso::Kind::Cso,
                                                        size, settings);
            if (writer->fits()) return writer;
            refused = "is too large for a " + std::string(row.name) + " file";
            return nullptr;
        }
        case ImageFormat::Dax:
            // DAX records the image's size in 32 bits.
            if (size > UINT32_MAX) {
                refused = "is too large for a DAX file (4 GiB or more)";
                return nullptr;
            }
            return std::make_unique<FrameWriter>(size, settings);
        case ImageFormat::Chd: {
            chd::WriterSettings chd_settings;
            chd_settings.hunk_bytes = settings.hunk_bytes != 0 ? settings.hunk_bytes
                                      : settings.psp            ? chd::kPspHunkBytes
                                                                : chd::kPs2HunkBytes;
            chd_settings.best = settings.best;
            if (settings.best) chd_settings.codecs = chd::kBestCodecs;
            std::string why;
            if (!chd::valid_hunk_bytes(chd_settings.hunk_bytes, why) ||
                (!settings.codecs.empty() && !chd::parse_codecs(settings.codecs, chd_settings.codecs, why))) {
                refused = "cannot be written as CHD: " + why;
                return nullptr;
            }
            return std::make_unique<HunkWriter>(size, chd_settings);
        }
        default: break;
    }
    refused = "cannot be written as " + std::string(row.name);
    return nullptr;
}

}  // namespace redisc
