// An entry of an archive as the readers' bytes by position (open_source
// makes one for an ARCHIVE/ENTRY path). Reads forward are served from the
// archive's stream through one bounded window, the stream decompressed
// ahead on a thread of its own. A reader that goes out of order (a CHD's
// map at the end of the file, then its hunks from the start, and references
// back) would cost a pass over the archive for every step back, and in a
// solid 7z a pass over every entry before it: at its first read behind the
// window or far ahead of it, the entry is written once, whole, to a hidden
// temporary file (".ARCHIVE~ENTRY.part" beside the archive, else in the
// system's folder for temporary files), and read there; it is removed when
// the source closes, a stop included. Where no such file can be written, the
// stream starts again for each read behind it, as before. Never memory in
// proportion to the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compress/image_reader.h"
#include "platform/archive.h"
#include "platform/output_file.h"

namespace redisc {

class StreamAhead;

class ArchiveSource final : public ByteSource {
public:
    // Empty with `reason` when the archive or the entry cannot be read.
    static std::unique_ptr<ArchiveSource> open(const ArchivePath& at, std::string& reason);
    ~ArchiveSource() override;

    const std::string& name() const override { return stream_.path(); }
    std::uint64_t size() const override { return stream_.size(); }
    const std::uint8_t* fetch(std::uint64_t offset, std::size_t n, std::size_t& got) override;
    // A read far behind the window, through a second stream of its own, so
    // the window stays where the reader goes on.
    bool read_apart(std::uint64_t offset, std::size_t n, std::uint8_t* out) override;
    std::string error_text() const override;

    // Times a stream of the entry was started: once for a reader that goes
    // forward only.
    unsigned passes() const { return stream_.starts() + (apart_ ? apart_->starts() : 0); }
    // The temporary file the entry was written to, once a read went out of order.
    std::string spill_path() const;

private:
    ArchiveSource();
    bool failed(const std::string& error);
    // Writes the entry whole to the temporary file. False when no file
    // could be written (the reads go on from the stream) or on a failure
    // (error_ set).
    bool spill();
    const std::uint8_t* from_spill(std::uint64_t offset, std::size_t& got);

    ArchivePath at_;
    ArchiveStream stream_;
    std::unique_ptr<StreamAhead> ahead_;  // over stream_
    std::unique_ptr<ArchiveStream> apart_;
    std::unique_ptr<OutputFile> spill_;  // the entry whole, once spilled
    bool spill_tried_ = false;
    std::string error_;
    std::vector<std::uint8_t> window_;
    std::uint64_t start_ = 0;  // the entry's offset of window_[0]
    std::size_t length_ = 0;   // bytes held; the stream stands at start_ + length_
};

}  // namespace redisc
