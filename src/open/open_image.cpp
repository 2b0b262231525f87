// Opening any image by its content: the rows' probes decide the reader.
#include "open/open_image.h"

#include <algorithm>


namespace redisc {

// ---------------------------------------------------------------------------
// The factory

std::unique_ptr<ImageReader> open_image(std::unique_ptr<ByteSource> source, ReadError& error,
                                        std::initializer_list<ImageFormat> accept, const OpenHints& hints) {
    std::size_t got = 0;
    // A null head means fetch_head has already filled in `error`; `got` is how many leading bytes
    // the probes may look at.
    const std::uint8_t* head = fetch_head(*source, got, error);
    if (head == nullptr) return nullptr;
    // Measured on the whole source, so a refused file too short for any header reports ShortHeader
    // rather than BadMagic.
    const bool short_file = source->size() < shortest_header();  // shorter than any header
    const FormatRow& found = format_of_head(head, got);
    const ImageFormat format = found.format;
    // An empty `accept` takes any format; otherwise the format is refused before its row's opener
    // runs, so no reader is built.
    if (accept.size() != 0 && std::find(accept.begin(), accept.end(), format) == accept.end()) {
        error.kind = short_file ? ReadError::Kind::ShortHeader : ReadError::Kind::BadMagic;
        return nullptr;
    }
    std::unique_ptr<ImageReader> reader = found.open(std::move(source), error, hints);
    // Only a failed open records the detected format in `error`.
    if (!reader) error.format = format;
    return reader;
}

std::unique_ptr<ImageReader> open_image_file(const std::string& path, ReadError& error,
                                             std::initializer_list<ImageFormat> accept, const OpenHints& hints) {
    // A row known by the file's name opens by path and never probes content; `error` is cleared
    // first because open_named fills it as it finds it.
    if (const FormatRow* row = format_opening_by_name(path)) {
        error = {};
        if (accept.size() != 0 && std::find(accept.begin(), accept.end(), row->format) == accept.end()) {
            error.kind = ReadError::Kind::BadMagic;
            return nullptr;
        }
        return row->open_named(path, error);
    }
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(path, reason);
    if (!source) {
        // Cleared so no field from an earlier call stays beside the Io kind.
        error = {};
        error.kind = ReadError::Kind::Io;
        error.text = "Error opening " + path + ": " + reason;
        return nullptr;
    }
    return open_image(std::move(source), error, accept, hints);
}

}  // namespace redisc
