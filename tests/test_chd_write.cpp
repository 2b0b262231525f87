// Writing the DVD layout of a CHD from a real ISO as iso2chd does, with chdman 0.251 as the
// judge: every file we write passes `chdman verify` and `chdman extractraw`
// gives the ISO back, for each codec it knows and both hunk sizes; zstd,
// which it cannot read, round-trips through our reader. Repeats become self
// references, hunks no codec shrinks are stored, the bytes do not depend on
// the thread count, and the file is no larger than chdman's own of the same
// image and settings by more than half a percent.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chd/reader.h"
#include "chd/writer.h"
#include "compress/command_support.h"
#include "compress/pipeline.h"
#include "formats/convert.h"
#include "inspect/read_error_text.h"
#include "support/chd_images.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;

// The options iso2chd takes from the command line.
class ChdOptionsView final : public RecordingView {
public:
    ChdOptionsView(const fs::path& iso, const fs::path& output, std::uint32_t hunk, std::string codecs, unsigned threads)
        : RecordingView(iso.parent_path().string() + "/", iso.filename().string()),
          output_(output.string()),
          hunk_(hunk),
          codecs_(std::move(codecs)),
          threads_(threads) {}
    std::optional<std::string> output_override() override { return output_; }
    std::optional<std::uint32_t> hunk_bytes() override { return hunk_; }
    std::optional<std::string> chd_codecs() override { return codecs_; }
    unsigned worker_threads() override { return threads_; }

private:
    std::string output_;
    std::uint32_t hunk_;
    std::string codecs_;
    unsigned threads_;
};

// Writes a CHD of `iso` at `path` as iso2chd does.
void write_chd(const fs::path& iso, const fs::path& path, std::uint32_t hunk_bytes, const std::string& codecs,
               unsigned threads = 2) {
    ChdOptionsView view(iso, path, hunk_bytes, codecs, threads);
    ConversionContext ctx(view);
    iso2chd(ctx);
    ASSERT_EQ(ctx.outcome(), Outcome::Completed) << (view.messages.empty() ? "" : view.messages.front());
}

TEST(ChdWrite, ChdmanVerifiesEveryFileWeWriteAndExtractsTheIso) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    const Bytes image = test::read_file(iso);
    for (const std::uint32_t hunk : {2048u, 4096u}) {
        for (const std::string codecs : {"lzma,zlib", "zlib", "lzma", "huff", "flac", "lzma,zlib,huff,flac"}) {
            SCOPED_TRACE(codecs + " hunk " + std::to_string(hunk));
            const fs::path ours = dir / "ours.chd";
            const fs::path back = dir / "back.iso";
            fs::remove(ours);
            fs::remove(back);
            write_chd(iso, ours, hunk, codecs);
            int status = 0;
            const std::string verify = test::run_output("chdman verify -i '" + ours.string() + "'", dir, status);
            EXPECT_EQ(status, 0) << verify;
            EXPECT_NE(verify.find("Raw SHA1 verification successful!"), std::string::npos) << verify;
            EXPECT_NE(verify.find("Overall SHA1 verification successful!"), std::string::npos) << verify;
            test::run("chdman extractraw -i '" + ours.string() + "' -o '" + back.string() + "' >/dev/null 2>&1");
            EXPECT_TRUE(test::read_file(back) == image);
            const std::string info = test::run_output("chdman info -i '" + ours.string() + "'", dir, status);
            EXPECT_NE(info.find("Hunk Size:    " + std::string(hunk == 2048 ? "2,048" : "4,096")), std::string::npos) << info;
            EXPECT_NE(info.find("Unit Size:    2,048"), std::string::npos) << info;
            EXPECT_NE(info.find("Tag='DVD '  Index=0  Length=1 bytes"), std::string::npos) << info;

            // Our reader reads it too, and counts what chdman would.
            ReadError error;
            auto reader = test::open_chd(ours, error);
            ASSERT_TRUE(reader) << read_error_text(error, ours.string(), ImageFormat::Chd);
            EXPECT_TRUE(test::read_chd(*reader, error) == image);
        }
    }
}

TEST(ChdWrite, ZstdRoundTripsThroughOurReader) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    const Bytes image = test::read_file(iso);
    for (const std::string codecs : {"zstd", "zstd,lzma,zlib"}) {
        SCOPED_TRACE(codecs);
        const fs::path ours = dir / "zstd.chd";
        fs::remove(ours);
        write_chd(iso, ours, 2048, codecs);
        ReadError error;
        auto reader = test::open_chd(ours, error);
        ASSERT_TRUE(reader) << read_error_text(error, ours.string(), ImageFormat::Chd);
        EXPECT_GT(reader->info().codec_hunks[0], 0u);
        EXPECT_TRUE(test::read_chd(*reader, error) == image);
        const chd::Verdict verdict = chd::verify(*reader, 2);
        EXPECT_TRUE(verdict.ok()) << read_error_text(verdict.error, ours.string(), ImageFormat::Chd);
    }
}

// The image's two copies of one file become self references, its noise is
// stored; as chdman decides for the same image and settings, give or take a
// hunk whose codecs tie.
TEST(ChdWrite, RepeatsAreSelfReferencesNoiseIsStoredAndTheSizeIsChdmans) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    for (const std::uint32_t hunk : {2048u, 4096u}) {
        SCOPED_TRACE(hunk);
        const fs::path ours = dir / "ours.chd";
        const fs::path theirs = dir / "theirs.chd";
        fs::remove(ours);
        fs::remove(theirs);
        write_chd(iso, ours, hunk, "lzma,zlib");
        test::run("chdman createraw -i '" + iso.string() + "' -o '" + theirs.string() + "' -hs " +
                  std::to_string(hunk) + " -us 2048 -c lzma,zlib -np 2 >/dev/null 2>&1");
        ReadError error;
        auto ours_reader = test::open_chd(ours, error);
        auto theirs_reader = test::open_chd(theirs, error);
        ASSERT_TRUE(ours_reader && theirs_reader);
        const chd::Info& a = ours_reader->info();
        const chd::Info& b = theirs_reader->info();
        EXPECT_EQ(a.self_hunks, b.self_hunks);
        EXPECT_GE(a.self_hunks, 65536 / hunk * 2);  // the two copies of the noise's start
        EXPECT_EQ(a.stored_hunks, b.stored_hunks);
        EXPECT_GE(a.stored_hunks, 200000 / hunk - 1);
        const auto ours_size = fs::file_size(ours);
        const auto theirs_size = fs::file_size(theirs);
        EXPECT_LE(ours_size * 1000, theirs_size * 1005) << ours_size << " against chdman's " << theirs_size;
    }
}

TEST(ChdWrite, TheBytesDoNotDependOnTheThreadCount) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    write_chd(iso, dir / "one.chd", 4096, "lzma,zlib,huff", 1);
    write_chd(iso, dir / "three.chd", 4096, "lzma,zlib,huff", 3);
    EXPECT_TRUE(test::read_file(dir / "one.chd") == test::read_file(dir / "three.chd"));
}

// Workers beyond the cores compress no faster: 64 of them share the
// encoders of the cores (each made only when needed), hold no more batches
// in flight than the cores' workers would, and write the bytes of one.
TEST(ChdWrite, ManyWorkersShareTheCoresEncodersAndWriteTheBytesOfOne) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    write_chd(iso, dir / "one.chd", 2048, "lzma,zlib,huff,flac", 1);

    chd::WriterSettings settings;
    settings.hunk_bytes = 2048;
    settings.codecs = chd::kBestCodecs;
    IsoReader image(FileSource::open(iso.string()), settings.hunk_bytes);
    chd::Writer writer(image.size(), settings);
    File out = File::open((dir / "many.chd").string(), File::Mode::Write);
    ASSERT_TRUE(out.is_open());
    std::vector<std::unique_ptr<chd::HunkCoders>> owned;
    ASSERT_TRUE(chd::begin_with_coders(writer, out, settings, 64, iso.string(), owned).ok());
    const std::vector<chd::HunkCoders*> workers = pointers_to(owned);
    const UnitBatching batching = batching_for(workers.size(), settings.hunk_bytes, 3 * std::size_t{settings.hunk_bytes});
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(batching.window, batching_for(cores, settings.hunk_bytes, 3 * std::size_t{settings.hunk_bytes}).window);
    const Status written = run_units<chd::HunkJob, chd::HunkCoders>(
        writer.hunk_count(), workers, batching, [&image](std::uint64_t j, chd::HunkJob& job) { image.fetch(j, job.hunk); },
        [](chd::HunkJob& job, chd::HunkCoders& coders) { chd::pack_hunk(job, coders); },
        [&](std::uint64_t, chd::HunkJob& job) { return writer.add(job) ? Status::done() : Status::io(out); }, iso.string());
    ASSERT_TRUE(written.ok()) << written.text();
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(out.close());
    EXPECT_GE(writer.encoders().made(), 1u);
    EXPECT_LE(writer.encoders().made(), cores);
    EXPECT_TRUE(test::read_file(dir / "one.chd") == test::read_file(dir / "many.chd"));
}

TEST(ChdWrite, CodecListsAndHunkSizesAreCheckedBeforeWriting) {
    struct Row {
        std::string list;
        bool ok;
        std::string words;
    };
    const std::vector<Row> rows = {
        {"lzma,zlib", true, ""},
        {"zlib,lzma,huff,flac", true, ""},
        {"zstd", true, ""},
        {"cdlz", false, "\"cdlz\" is not a codec of a DVD CHD (zlib, lzma, huff, flac, zstd)"},
        {"lzma,bzip", false, "\"bzip\" is not a codec of a DVD CHD (zlib, lzma, huff, flac, zstd)"},
        {"zlib,zlib", false, "\"zlib\" is named twice"},
        {"zlib,lzma,huff,flac,zstd", false, "one to four codecs are needed, not 5"},
        {"", false, "one to four codecs are needed, not 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        std::vector<std::uint32_t> codecs;
        std::string error;
        EXPECT_EQ(chd::parse_codecs(row.list, codecs, error), row.ok);
        if (!row.ok) {
            EXPECT_EQ(error, row.words);
        }
    }
    std::string error;
    EXPECT_TRUE(chd::valid_hunk_bytes(2048, error));
    EXPECT_TRUE(chd::valid_hunk_bytes(1u << 20, error));
    for (const std::uint32_t bad : {0u, 1000u, 2448u, (1u << 20) + 2048})
        EXPECT_FALSE(chd::valid_hunk_bytes(bad, error)) << bad;
    EXPECT_EQ(error, "the hunk size must be a multiple of 2048 bytes up to 1 MiB, not 1050624");
}

}  // namespace
}  // namespace redisc
