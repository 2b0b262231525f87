// Reads a CHD version 5 as the ISO it holds: the data of a DVD-style CHD
// (units are hunks), or the 2048 bytes of user data of each frame of the
// first track of a CD-style one (units are a hunk's frames, 2048 bytes
// each). The header, metadata and whole map are checked when it opens;
// fetch gathers a unit's stored hunks (from this file or its parent) on the
// caller's thread, and decode (Method::Chd) decompresses them on any thread,
// checking each hunk's CRC-16.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chd/format.h"
#include "chd/map.h"
#include "compress/image_reader.h"

namespace redisc::chd {

// A track of a CD-style CHD, as its metadata gives it.
struct Track {
    int number = 0;
    std::string type;     // MODE1, MODE1_RAW, MODE2_RAW, AUDIO, ...
    std::string subtype;  // RW, RW_RAW, NONE
    std::uint32_t frames = 0;
    std::uint32_t pregap = 0;
    std::uint32_t postgap = 0;
    std::string pregap_type;  // with a 'V' in front when the pregap is in the file
    std::uint64_t first_frame = 0;  // where the track's frames start in the CHD
};

// What `info` shows of a CHD.
struct Info {
    std::uint32_t version = kVersion;
    std::array<std::uint32_t, 4> codecs{};
    std::uint32_t hunk_bytes = 0;
    std::uint32_t unit_bytes = 0;
    std::uint64_t logical_bytes = 0;
    std::uint64_t hunks = 0;
    std::uint64_t file_bytes = 0;
    bool compressed = false;
    Sha1 raw_sha1{};
    Sha1 sha1{};
    Sha1 parent_sha1{};  // zeros: none
    std::string parent_path;  // the parent that was opened
    std::vector<MetadataEntry> metadata;
    bool cd = false;
    std::vector<Track> tracks;
    // Hunks of each kind.
    std::array<std::uint64_t, 4> codec_hunks{};  // by codec slot
    std::uint64_t stored_hunks = 0;
    std::uint64_t self_hunks = 0;
    std::uint64_t parent_hunks = 0;
    std::uint64_t unwritten_hunks = 0;  // an uncompressed map's empty entries (zeros, or the parent's)
};

struct OpenOptions {
    // The parent of a child CHD; empty: the CHD in the same folder whose
    // SHA-1 is the one the child names.
    std::string parent_path;
};

class ChdReader final : public ImageReader {
public:
    static std::unique_ptr<ChdReader> open(std::unique_ptr<ByteSource> source, ReadError& error,
                                           const OpenOptions& options = {});
    static std::unique_ptr<ChdReader> open_file(const std::string& path, ReadError& error,
                                                const OpenOptions& options = {});

    bool fetch(std::uint64_t j, StoredUnit& unit) override;
    void describe(ImageDescription& out, const UnitsByMethod& stored) const override;
    ReadError check_integrity(unsigned threads, std::string& checked, const std::string& content_sha1 = {}) override;
    // Hunk h as the CHD holds it (all its logical bytes; CD frames whole),
    // for decode; unit_size is the hunk size.
    bool fetch_hunk(std::uint64_t h, StoredUnit& unit);

    // check_integrity when every hunk has just been decoded (each CRC-16
    // checked) and `raw_sha1` is the SHA-1 of the logical bytes they gave.
    ReadError check_decoded(const Sha1& raw_sha1, std::string& checked);
    // After a read of the whole content (its SHA-1 given): the header's
    // SHA-1s checked as far as that read allows. A DVD layout's content is
    // its logical bytes, so both SHA-1s are checked as verify checks them; a
    // CD layout's content is part of each frame, so there the overall SHA-1
    // is checked against the header's raw SHA-1 and the metadata.
    ReadError check_read(const Sha1& content_sha1);
    // CD: the frame the content starts at (track 1's INDEX 01) and where the
    // 2048 bytes of user data lie in each frame.
    std::uint64_t content_first_frame() const { return first_frame_; }
    std::uint32_t content_offset() const { return sector_offset_; }

    const Header& header() const { return header_; }
    const Info& info() const { return info_; }
    bool cd() const { return info_.cd; }
    ChdReader* parent() { return parent_.get(); }

    ~ChdReader() override;

private:
    ChdReader(std::unique_ptr<ByteSource> source, const Header& header);
    static std::unique_ptr<ChdReader> open_at(std::unique_ptr<ByteSource> source, ReadError& error,
                                              const OpenOptions& options, int depth);
    bool read_metadata(ReadError& error);
    bool read_map(ReadError& error);
    bool check_map(ReadError& error);
    bool find_parent(const OpenOptions& options, int depth, ReadError& error);
    bool lay_out_tracks(ReadError& error);
    // Appends the pieces that give `length` logical bytes from `offset`.
    bool gather(std::uint64_t offset, std::uint64_t length, StoredUnit& unit, std::size_t& pieces);

    Header header_;
    Info info_;
    std::vector<MapEntry> map_;  // self references resolved to what they refer to
    std::unique_ptr<ChdReader> parent_;
    std::uint64_t first_frame_ = 0;     // CD: the first track's first data frame
    std::uint32_t sector_offset_ = 0;   // CD: where the user data lie in a frame
    std::uint32_t frames_per_hunk_ = 0;
    std::uint64_t ahead_ = 0;  // the end of the data read in order so far
};

// The header's fields as they stand, for info of a CHD that cannot be opened.
void describe_header(const Header& header, ImageDescription& out);

// The first fault `verify` found, if any, and the SHA-1s it computed.
struct Verdict {
    ReadError error;  // ok() when none
    Sha1 raw_sha1{};
    Sha1 sha1{};
    bool sha1_kept = false;  // the header holds SHA-1s to compare with (chdman leaves them out of uncompressed files)
    bool ok() const { return error.ok(); }
};

// What chdman's verify checks: every hunk decodes and matches its CRC-16
// (the map's CRC was checked at open), and the raw and overall SHA-1 are the
// header's. Hunks decode on `threads` workers, unless `raw_sha1` gives the
// SHA-1 of the logical bytes as a full read (which checks every CRC-16) has
// just found it.
Verdict verify(ChdReader& reader, unsigned threads = 1, const Sha1* raw_sha1 = nullptr);

}  // namespace redisc::chd
