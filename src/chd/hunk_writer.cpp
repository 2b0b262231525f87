/*
 * Adapts the CHD Writer to the ImageWriter interface that drives a conversion. begin hands the
 * output file to the Writer. Each worker gets a HunkPacker, which moves a unit's bytes into a
 * HunkJob and compresses it with that worker's HunkCoders. append passes each packed hunk to the
 * Writer, and finish closes the file. All packers share the Writer's table of seen hunks and its
 * encoder pool, which lets a repeat of an earlier hunk be recognised across workers. The two
 * factory functions pick the hunk size and codecs from the user's settings, or take one metadata
 * entry per track of a CD.
 */
#include "chd/hunk_writer.h"

#include <utility>

#include "chd/cd_writer.h"
#include "chd/writer.h"

namespace redisc::chd {

namespace {

// Hunks compressed by the best codec of the set, a repeat of an earlier
// hunk kept as a reference to it.
class HunkWriter final : public ImageWriter {
public:
    // Without metadata entries; the second constructor carries the entries the file should hold,
    // such as CD track metadata.
    HunkWriter(std::uint64_t size, const WriterSettings& settings) : settings_(settings), writer_(size, settings) {}
    HunkWriter(std::uint64_t size, const WriterSettings& settings, std::vector<MetadataEntry> metadata)
        : settings_(settings), writer_(size, settings, std::move(metadata)) {}
    // A unit is exactly one hunk, so the conversion loop hands over hunks in order.
    std::uint32_t unit_size() const override { return settings_.hunk_bytes; }
    std::uint64_t unit_count() const override { return writer_.hunk_count(); }
    Status begin(OutputFile& output) override {
        output_ = &output;
        bool out_of_memory = false;
        // The out-of-memory flag lets begun tell a failed allocation apart from an I/O failure;
        // begun turns the result, the flag and the "map" label into the Status.
        const bool written = writer_.begin(output.file(), out_of_memory);
        return begun(output, written, out_of_memory, "map");
    }
    std::unique_ptr<UnitPacker> make_packer() override {
        return std::make_unique<HunkPacker>(settings_, writer_.seen(), writer_.encoders());
    }
    Status append(std::uint64_t j, const PackJob& job) override {
        // The extra was created by HunkPacker::pack, so this cast holds only for jobs that went
        // through a HunkPacker.
        const HunkJob& hunk = static_cast<const HunkExtra&>(*job.extra).hunk;
        if (!hunk.result.ok())
            return Status::failed("Error: hunk " + std::to_string(j) + " of " + output_->final_path() +
                                  " could not be compressed: " + hunk.result.message);
        // A false from add is reported as an I/O error of the output file.
        return writer_.add(hunk) ? Status::done() : Status::io(output_->file());
    }
    Status finish() override { return writer_.finish() ? Status::done() : Status::io(output_->file()); }
    std::uint64_t position() const override { return writer_.position(); }

private:
    struct HunkExtra final : PackExtra {
        HunkJob hunk;
    };
    // Each worker's codecs; the hunk's bytes move into the job's hunk.
    class HunkPacker final : public UnitPacker {
    public:
        HunkPacker(const WriterSettings& settings, SeenHunks* seen, EncoderPool& encoders)
            : coders_(settings, seen, encoders) {}
        void pack(PackJob& job) override {
            // Created once per job and then reused, so the HunkJob's buffers carry over from one
            // hunk to the next.
            if (!job.extra) job.extra = std::make_unique<HunkExtra>();
            HunkJob& hunk = static_cast<HunkExtra&>(*job.extra).hunk;
            // Swapping hands the bytes to the hunk and gives the unit the buffer the hunk held
            // before.
            std::swap(hunk.hunk.data, job.unit.data);
            hunk.hunk.index = job.unit.index;
            hunk.hunk.stored = job.unit.stored;
            hunk.hunk.length = job.unit.length;
            // The job is reused, so the previous hunk's error is cleared here.
            hunk.hunk.error = {};
            pack_hunk(hunk, coders_);
            job.result = hunk.result;  // a codec's failure, for the route to say in its words
        }

    private:
        HunkCoders coders_;
    };

    WriterSettings settings_;
    Writer writer_;
    OutputFile* output_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageWriter> make_image_writer(std::uint64_t size, const redisc::WriterSettings& settings,
                                               std::string& refused) {
    WriterSettings chd_settings;
    // A non-zero hunk size from the user wins; otherwise the PSP or PS2 default is used.
    chd_settings.hunk_bytes = settings.hunk_bytes != 0 ? settings.hunk_bytes
                              : settings.psp            ? kPspHunkBytes
                                                        : kPs2HunkBytes;
    chd_settings.best = settings.best;
    // kBestCodecs is only a preset: an explicit codec list, parsed below, replaces it.
    if (settings.best) chd_settings.codecs = kBestCodecs;
    std::string why;
    if (!valid_hunk_bytes(chd_settings.hunk_bytes, why) ||
        (!settings.codecs.empty() && !parse_codecs(settings.codecs, chd_settings.codecs, why))) {
        // Either failure leaves `why` set by the check that refused, and the caller gets no
        // writer.
        refused = "cannot be written as CHD: " + why;
        return nullptr;
    }
    return std::make_unique<HunkWriter>(size, chd_settings);
}

std::unique_ptr<ImageWriter> make_cd_writer(const cdrom::Disc& disc, std::uint64_t frames,
                                            const WriterSettings& settings) {
    std::vector<MetadataEntry> metadata;
    for (const cdrom::Track& t : disc.tracks) metadata.push_back(track_metadata(t));
    // The logical size is the frame count times kFrameBytes, with one metadata entry per track in
    // disc order.
    return std::make_unique<HunkWriter>(frames * kFrameBytes, settings, std::move(metadata));
}

}  // namespace redisc::chd
