// Opening any image by its content: the magic decides the reader.
#include "open/open_image.h"

#include <algorithm>

#include "cdrom/cue.h"
#include "chd/reader.h"
#include "compress/cso.h"
#include "compress/dax.h"
#include "platform/sector.h"

namespace redisc {

// ---------------------------------------------------------------------------
// The factory

std::unique_ptr<ImageReader> open_image(std::unique_ptr<ByteSource> source, ReadError& error,
                                        std::initializer_list<ImageFormat> accept, const OpenHints& hints) {
    std::size_t got = 0;
    const std::uint8_t* head = fetch_head(*source, got, error);
    if (head == nullptr) return nullptr;
    const bool short_file = source->size() < cso::kHeaderSize;  // shorter than any header
    ImageFormat format = ImageFormat::Iso;
    if (got >= 4 && cso::has_magic(head))
        format = cso::decode_kind(head) == cso::Kind::Zso ? ImageFormat::Zso : ImageFormat::Cso;
    else if (got >= 4 && dax::has_magic(head))
        format = ImageFormat::Dax;
    else if (got >= sizeof chd::kMagic && chd::has_magic(head))
        format = ImageFormat::Chd;
    else if (got > kRawModeOffset && has_raw_sync(head) && head[kRawModeOffset] == 2)
        format = ImageFormat::Bin;
    if (accept.size() != 0 && std::find(accept.begin(), accept.end(), format) == accept.end()) {
        error.kind = short_file ? ReadError::Kind::ShortHeader : ReadError::Kind::BadMagic;
        return nullptr;
    }
    std::unique_ptr<ImageReader> reader;
    switch (format) {
        case ImageFormat::Cso:
        case ImageFormat::Zso: reader = cso::Reader::open(std::move(source), error); break;
        case ImageFormat::Dax: reader = dax::Reader::open(std::move(source), error); break;
        case ImageFormat::Bin: reader = BinReader::open(std::move(source), error); break;
        case ImageFormat::Chd: reader = chd::ChdReader::open(std::move(source), error, {hints.parent}); break;
        case ImageFormat::Iso: return std::make_unique<IsoReader>(std::move(source));
    }
    if (!reader) error.format = format;
    return reader;
}

std::unique_ptr<ImageReader> open_image_file(const std::string& path, ReadError& error,
                                             std::initializer_list<ImageFormat> accept, const OpenHints& hints) {
    if (cdrom::is_cue_name(path)) {
        error = {};
        if (accept.size() != 0 && std::find(accept.begin(), accept.end(), ImageFormat::Bin) == accept.end()) {
            error.kind = ReadError::Kind::BadMagic;
            return nullptr;
        }
        cdrom::Disc disc;
        if (!cdrom::read_cue(path, disc, error.text)) {
            error.kind = ReadError::Kind::CueSheet;
            return nullptr;
        }
        return BinReader::open_disc(std::move(disc), error);
    }
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(path, reason);
    if (!source) {
        error = {};
        error.kind = ReadError::Kind::Io;
        error.text = "Error opening " + path + ": " + reason;
        return nullptr;
    }
    return open_image(std::move(source), error, accept, hints);
}

}  // namespace redisc
