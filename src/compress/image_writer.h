// What writing a format takes, the same for every format: units of the
// image's content go in, in order; workers pack them (compress) on the way;
// the writer appends each packed unit and ends the file. convert drives any
// writer through one loop; each format's module makes its own writer, and
// its row points at the maker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compress/codec.h"
#include "compress/dax.h"
#include "compress/engine.h"
#include "compress/pack_job.h"
#include "platform/status.h"
#include "platform/output_file.h"

namespace redisc {

// Packs units on one worker thread: each worker owns its packer. A unit
// arrives with the image's bytes in unit.data (`stored` of them).
class UnitPacker {
public:
    virtual ~UnitPacker() = default;
    virtual void pack(PackJob& job) = 0;
    // Whether the codec could start (its library's words when not).
    virtual CodecResult started() const { return {}; }
    // After the last unit: the codec's state released, failed when it did
    // not end cleanly.
    virtual CodecResult close() { return {}; }
};

// What the user chose for the output.
struct WriterSettings {
    int level = 9;                 // the compression level (LZ4 HC level + 3 for ZSO)
    Engine engine = Engine::Zlib;  // the deflate engine of CSO and DAX
    dax::NcTable nc_table{};       // DAX: the frames kept uncompressed
    std::uint32_t nc_count = 0;
    std::uint32_t hunk_bytes = 0;  // CHD: bytes per hunk (0: 2048 for a PSP image, else 4096)
    bool psp = false;              // the image is a PSP UMD
    std::string codecs;            // CHD: "lzma,zlib" and the like (empty: that default)
    bool best = false;             // CHD: the smallest file (--best)
    std::uint32_t unit_bytes = 0;  // ISO: bytes per unit, those of the image read (0: large pieces)
    bool pad_to_sector = false;    // CSO, ZSO: the file padded to a whole number of 2048-byte sectors
};

class ImageWriter {
public:
    // What a failed begin or finish ran into beyond a write error, for
    // commands that word it their own way.
    enum class Fault { None, NoMemory, Seek };

    virtual ~ImageWriter() = default;

    // Bytes of content in each unit, and how many units the image makes.
    virtual std::uint32_t unit_size() const = 0;
    virtual std::uint64_t unit_count() const = 0;
    // Writes what goes before the units (a header, an index to fill in).
    virtual Status begin(OutputFile& output) = 0;
    // A packer for one worker (its codec's start is in started()).
    virtual std::unique_ptr<UnitPacker> make_packer() = 0;
    // Marks what the packer must know of unit j before it runs (DAX NC frames).
    virtual void prepare(std::uint64_t /*j*/, PackJob& /*job*/) const {}
    // Appends unit j once packed; a failure names the unit and the output.
    virtual Status append(std::uint64_t j, const PackJob& job) = 0;
    // Ends the file: the index, the tables.
    virtual Status finish() = 0;
    // The size of the output so far.
    virtual std::uint64_t position() const = 0;
    Fault fault() const { return fault_; }

protected:
    // How a begin that sets up its `table` ("index", "map") in memory ended:
    // done, the output's write error, or memory running out.
    Status begun(OutputFile& output, bool written, bool out_of_memory, const char* table) {
        if (written) return Status::done();
        if (!out_of_memory) return Status::io(output.file());
        fault_ = Fault::NoMemory;
        return Status::failed(std::string("Error: not enough memory for the ") + table + " of " + output.final_path());
    }

    Fault fault_ = Fault::None;
};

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

// A unit the packer could not compress ("block", "frame"), named with the output.
Status pack_failure(const PackJob& job, std::uint64_t j, const char* unit, const OutputFile& output);

// The plain image's writer: the content as it comes, gathered into large
// writes.
std::unique_ptr<ImageWriter> make_iso_writer(std::uint64_t size, const WriterSettings& settings, std::string& refused);

}  // namespace redisc
