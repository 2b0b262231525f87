// An entry of an archive as the readers' bytes by position (open_source
// makes one for an ARCHIVE/ENTRY path). Reads forward are served from the
// archive's stream through one bounded window, the stream decompressed
// ahead on a thread of its own; a read behind the window starts the stream
// again and skips to it, so a reader that looks back (a CHD's map at the
// end of the file, then its hunks from the start) costs a further pass,
// never memory in proportion to the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compress/image_reader.h"
#include "platform/archive.h"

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

private:
    ArchiveSource();
    bool failed(const std::string& error);

    ArchivePath at_;
    ArchiveStream stream_;
    std::unique_ptr<StreamAhead> ahead_;  // over stream_
    std::unique_ptr<ArchiveStream> apart_;
    std::string error_;
    std::vector<std::uint8_t> window_;
    std::uint64_t start_ = 0;  // the entry's offset of window_[0]
    std::size_t length_ = 0;   // bytes held; the stream stands at start_ + length_
};

}  // namespace redisc
