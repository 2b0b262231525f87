/*
 * Turns a reader's typed ReadError into one line of text for a person. method_name gives a codec
 * its printed name. read_error_text picks a sentence by the error's kind and fills in the path,
 * the format's unit word and number, and the error's value and expected count. Several kinds print
 * the error's own text in place of the built-in wording.
 */
#include "inspect/read_error_text.h"

#include "formats/formats.h"

namespace redisc {

const char* method_name(Method method) {
    switch (method) {
        case Method::Deflate: return "deflate";
        case Method::Zlib: return "zlib";
        case Method::Stored: return "stored";
        case Method::Chd: return "CHD";
        // Every Method not named above prints as LZ4.
        default: return "LZ4";
    }
}

std::string read_error_text(const ReadError& e, const std::string& path, ImageFormat asked) {
    // A file whose magic named a format is spoken of as that format, whatever the command expected.
    const ImageFormat format = e.format.value_or(asked);
    const FormatRow& row = format_row(format);
    // Built once for all kinds. With a unit word of "block" and e.unit 17 it reads "block 17";
    // kinds that name no unit ignore it.
    const std::string unit = std::string(unit_word(format)) + " " + std::to_string(e.unit);
    const std::string value = std::to_string(e.value);
    switch (e.kind) {
        case ReadError::Kind::None: return path + ": no error";
        case ReadError::Kind::Io:
        // These texts are already whole messages, so no path is put in front of them.
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::ShortHeader:
            return path + ": the file is shorter than its " + format_name(format) + " header" +
                   (e.expected != 0 ? " (" + value + " of " + std::to_string(e.expected) + " bytes)" : "");
        case ReadError::Kind::BadMagic: return path + ": not a " + format_name(format) + " file";
        case ReadError::Kind::BadField:
            return path + ": a header field is out of range: " +
                   (e.text.empty() ? std::string(row.zero_field_words) : e.text);
        case ReadError::Kind::UnknownVersion:
            return path + ": " + (e.text.empty() ? "version " + value + " is not supported" : e.text);
        case ReadError::Kind::IndexShort:
            if (!e.text.empty()) return path + ": " + e.text;
            return path + ": the " + std::string(row.index_words) +
                   " past the end of the file (the header's total size does not fit the file)";
        case ReadError::Kind::OutOfMemory: return path + ": the index does not fit in memory";
        case ReadError::Kind::StoredLength:
            // Here value holds how many bytes earlier the next unit starts than this one.
            if (e.backwards)
                return path + ": " + unit + ": the index goes backwards (the next " + std::string(unit_word(format)) + " starts " +
                       value + " bytes before this one)";
            return path + ": " + unit + ": stored length " + value + " is out of range";
        case ReadError::Kind::PastEnd:
            if (!e.text.empty()) return path + ": " + unit + ": " + e.text;
            return path + ": " + unit + ": its stored data reach past the end of the file";
        case ReadError::Kind::Damaged:
            return path + ": " + unit + ": the " + method_name(e.method) + " data are damaged (" + e.text + ")";
        case ReadError::Kind::Unended:
            return path + ": " + unit + ": the " + method_name(e.method) + " data do not end within the " +
                   std::string(unit_word(format)) + " size";
        case ReadError::Kind::DecodedSize:
            return path + ": " + unit + " decodes to " + value + " bytes instead of " + std::to_string(e.expected);
        case ReadError::Kind::BadMap: return path + ": the hunk map is damaged: " + e.text;
        case ReadError::Kind::NeedsParent: return path + ": " + e.text;
        case ReadError::Kind::Checksum: return path + ": " + e.text;
        case ReadError::Kind::CueSheet: return e.text;
    }
    // Reached only for a kind value outside the listed enumerators, since each listed case
    // returns.
    return path + ": unreadable";
}

}  // namespace redisc
