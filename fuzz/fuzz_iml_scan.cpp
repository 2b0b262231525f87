// iso2iml's report of sectors that hold data no file line covers, over
// fuzzed images: the promise is that a rebuild loses nothing unreported.
// iso2iml writes the IML and its system area file, the files are extracted
// from the image as its walk lists them, and redisc rebuilds the image; then
// every sector of the source volume (up to its recorded size) reads the same
// in the rebuild, but for those the report names (each of which must differ)
// and what the IML format documents it cannot restore: the padding after each
// file's data and the volume size.
//
// With libFuzzer, a mutator of its own keeps the image's head (everything in
// front of the first file) as it is most of the time and mutates what
// follows: file data, the gaps between files, the tail, the image's length
// and now and then the recorded volume size.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "iml/iml.h"
#include "image_in_memory.h"
#include "iso/iso9660.h"
#include "iso/iso_walker.h"
#include "platform/sector.h"

using namespace redisc;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHead = "Sectors ";
constexpr std::string_view kTail = " hold data that no file line covers; a rebuild leaves them zero.";
constexpr std::size_t kShownRanges = 16;

struct Report {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first, last
    std::uint64_t more = 0;                                       // "and N more ranges"
};

std::uint64_t number(std::string_view& text) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 19; ++i) v = v * 10 + (text[i] - '0');
    fuzz::expect(i > 0, "the report names no sector number");
    text.remove_prefix(i);
    return v;
}

bool take(std::string_view& text, std::string_view word) {
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    return true;
}

// The report line, in its documented shape: ranges ascending and apart, at
// most 16 of them, then how many more.
Report parse_report(std::string_view text) {
    Report report;
    fuzz::expect(take(text, kHead) && text.size() > kTail.size() && text.substr(text.size() - kTail.size()) == kTail,
                 "a log line that is not the report of uncovered sectors");
    text.remove_suffix(kTail.size());
    while (true) {
        const std::uint64_t first = number(text);
        const std::uint64_t last = take(text, "-") ? number(text) : first;
        fuzz::expect(first <= last, "a range of the report runs backwards");
        fuzz::expect(report.ranges.empty() || first > report.ranges.back().second + 1,
                     "ranges of the report out of order, overlapping or adjacent");
        report.ranges.emplace_back(first, last);
        if (!take(text, ", ")) break;
    }
    if (take(text, " and ")) {
        report.more = number(text);
        fuzz::expect(take(text, " more ranges") && report.more > 0 && report.ranges.size() == kShownRanges,
                     "the count of further ranges is malformed");
    }
    fuzz::expect(text.empty() && report.ranges.size() <= kShownRanges, "the report's range list is malformed");
    return report;
}

// A path of the walk as a path below `root`, or empty when it cannot be one
// (a name no extraction could write as it is).
std::string extraction_path(const std::string& walk_path) {
    std::string out;
    std::size_t at = 0;
    while (at < walk_path.size()) {
        if (walk_path[at] != '\\') return {};
        const std::size_t end = std::min(walk_path.find('\\', at + 1), walk_path.size());
        const std::string_view part(walk_path.data() + at + 1, end - at - 1);
        if (part.empty() || part == "." || part == "..") return {};
        for (char c : part)
            if (c == '/' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return {};
        out += "/";
        out += part;
        at = end;
    }
    return out;
}

std::string folded(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes every file the walk lists into `root` with its bytes from the image
// (cut at the image's end); false when the tree cannot be written as the
// walk names it (two different files of one name, a file where a folder
// goes, a name no file system takes).
bool extract(const std::uint8_t* data, std::size_t size, const IsoWalkResult& walk, const std::string& root) {
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> written;  // folded path: extent
    for (const IsoFileExtent& f : walk.files) {
        const std::string path = extraction_path(f.path);
        if (path.empty()) return false;
        const auto [it, fresh] = written.emplace(folded(path), std::make_pair(f.lba, f.size));
        if (!fresh) {
            if (it->second != std::make_pair(f.lba, f.size)) return false;
            continue;
        }
        const std::uint64_t at = std::uint64_t{f.lba} * kSectorSize;
        const std::size_t n = at >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(f.size, size - at));
        std::error_code ec;
        fs::create_directories(fs::path(root + path).parent_path(), ec);
        if (ec || fs::is_directory(root + path, ec)) return false;
        fuzz::write_input(root.substr(fuzz::folder().size()) + path, n == 0 ? nullptr : data + at, n);
    }
    return true;
}

const std::uint8_t* sector_of(const std::vector<std::uint8_t>& bytes, std::uint64_t s) {
    static const std::uint8_t kZeros[kSectorSize] = {};
    return (s + 1) * kSectorSize <= bytes.size() ? bytes.data() + s * kSectorSize : kZeros;
}

// A sector of the tail a rebuild writes after the files, over a source
// sector without data: the first of a PS2 CD's postgap, or a DVD's trailing
// sector holding its own number.
bool rebuild_tail_sector(const std::uint8_t* b, std::uint64_t s) {
    std::uint8_t postgap[kSectorSize] = {}, trailing[kSectorSize] = {};
    std::memcpy(postgap, "postgap", 7);
    put_u32_le(trailing + 12, static_cast<std::uint32_t>(s));
    return std::memcmp(b, postgap, kSectorSize) == 0 || std::memcmp(b, trailing, kSectorSize) == 0;
}

void check_round_trip(const std::uint8_t* data, std::size_t size, const IsoWalkResult& walk, const Report* report) {
    fuzz::Run rebuilt_run = fuzz::run(redisc::redisc, "game.iml",
                                      [](RecordingView& v) { v.iml_path = fuzz::folder() + "files/"; });
    if (rebuilt_run.outcome != Outcome::Completed) return;
    const std::vector<std::uint8_t> rebuilt = fuzz::read_back("game.iso");

    // Bytes a rebuild does not restore: each file's last sector past its
    // data, and the volume size.
    std::map<std::uint64_t, std::uint32_t> padding_from;  // sector: first padding byte
    for (const IsoFileExtent& f : walk.files) {
        if (f.size % kSectorSize == 0) continue;
        const std::uint64_t last = f.lba + std::uint64_t{f.size} / kSectorSize;
        auto [it, fresh] = padding_from.emplace(last, f.size % kSectorSize);
        if (!fresh) it->second = std::min(it->second, f.size % kSectorSize);
    }
    std::set<std::uint64_t> named;
    std::uint64_t checked_to = std::min<std::uint64_t>(walk.volume_sectors, size / kSectorSize);
    if (report) {
        for (const auto& [first, last] : report->ranges)
            for (std::uint64_t s = first; s <= last && s < checked_to; ++s) named.insert(s);
        // Past the ranges shown, the report tells only how many more there are.
        if (report->more > 0) checked_to = std::min(checked_to, report->ranges.back().second + 1);
        fuzz::expect(report->ranges.back().second < std::min<std::uint64_t>(walk.volume_sectors, size / kSectorSize),
                     "the report names a sector past the volume");
    }
    for (std::uint64_t s = 0; s < checked_to; ++s) {
        const std::uint8_t* a = data + s * kSectorSize;
        const std::uint8_t* b = sector_of(rebuilt, s);
        auto pad = padding_from.find(s);
        const std::size_t compared = pad == padding_from.end() ? kSectorSize : pad->second;
        bool differs = false;
        for (std::size_t i = 0; i < compared && !differs; ++i) {
            if (s == iso::kPrimarySector && i >= iso::kVolumeSpaceSize && i < iso::kVolumeSpaceSize + 8) continue;
            differs = a[i] != b[i];
        }
        const bool source_zero = std::all_of(a, a + compared, [](std::uint8_t v) { return v == 0; });
        if (differs && !named.count(s) && (!source_zero || !rebuild_tail_sector(b, s))) {
            if (std::getenv("REDISC_FUZZ_VERBOSE")) std::fprintf(stderr, "sector %llu\n", static_cast<unsigned long long>(s));
            fuzz::expect(false, source_zero ? "a rebuild wrote data where the source has none"
                                            : "a rebuild lost the data of a sector the report does not name");
        }
        if (!differs && named.count(s)) {
            if (std::getenv("REDISC_FUZZ_VERBOSE")) std::fprintf(stderr, "sector %llu\n", static_cast<unsigned long long>(s));
            fuzz::expect(false, "the report names a sector the rebuild restores");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("disc.iso", data, size);
    fuzz::Run made = fuzz::run(iso2iml, "disc.iso", [](RecordingView& v) { v.save_path = fuzz::folder() + "game.iml"; });
    if (made.outcome == Outcome::Completed) {
        fuzz::expect(made.view.log.size() <= 1, "more than one report line");
        std::optional<Report> report;
        if (!made.view.log.empty()) report = parse_report(made.view.log.front());

        // The walk iso2iml made, for the files to extract.
        IsoWalkResult walk;
        {
            RecordingView view(fuzz::folder(), "disc.iso");
            ConversionContext ctx(view);
            ctx.read_source();
            fuzz::expect(walk_iso(ctx.input_path(), ctx, walk).ok(), "the walk failed on an image iso2iml exported");
        }
        if (extract(data, size, walk, fuzz::folder() + "files"))
            check_round_trip(data, size, walk, report ? &*report : nullptr);
    }
    fuzz::clear();
    return 0;
}

#ifdef REDISC_LIBFUZZER
namespace {

// The byte offset of the first sector of file data the tree walk meets (the
// end of the system area iso2iml would extend to), or 0 without one.
std::size_t first_file_offset(const std::uint8_t* data, std::size_t size) {
    fuzz::MemorySectors source(data, size);
    iso::Volume volume(source);
    iso::PrimaryDescriptor pvd;
    if (!volume.read_primary(pvd)) return 0;
    std::uint64_t first = UINT64_MAX;
    std::size_t records = 0;
    volume.walk_tree(pvd, [&](const iso::DirectoryRecord& r, const std::string&) {
        if (!r.is_directory() && r.size > 0 && r.extent > iso::kPrimarySector) first = std::min<std::uint64_t>(first, r.extent);
        return ++records < 4096;
    });
    return first == UINT64_MAX || first * kSectorSize >= size ? 0 : static_cast<std::size_t>(first * kSectorSize);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand rng(seed);
    const std::size_t head = first_file_offset(data, size);
    const unsigned pick = rng() % 16;
    if (head == 0 || pick == 0) return LLVMFuzzerMutate(data, size, max_size);
    if (pick == 1 && size >= iso::kPrimarySector * kSectorSize + iso::kVolumeSpaceSize + 8) {
        // The recorded volume size near the image's own.
        const std::int64_t sectors = static_cast<std::int64_t>(size / kSectorSize) + static_cast<int>(rng() % 17) - 8;
        put_u32_both(data + iso::kPrimarySector * kSectorSize + iso::kVolumeSpaceSize,
                     static_cast<std::uint32_t>(std::max<std::int64_t>(sectors, 0)));
        return size;
    }
    if (pick == 2) {
        // Whole sectors more or fewer at the end: the tail grows or shrinks.
        const std::size_t whole = size / kSectorSize * kSectorSize;
        const std::size_t sectors = 1 + rng() % 8;
        if (rng() % 2 == 0 && whole - head > sectors * kSectorSize) return whole - sectors * kSectorSize;
        const std::size_t grown = std::min(max_size, whole + sectors * kSectorSize);
        if (grown <= size) return LLVMFuzzerMutate(data, size, max_size);
        std::fill(data + size, data + grown, rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : 0);
        return grown;
    }
    return head + LLVMFuzzerMutate(data + head, size - head, max_size - head);
}
#endif
