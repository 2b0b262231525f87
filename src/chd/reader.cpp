/*
 * Opens a CHD version 5 file and serves its content unit by unit. open_at checks the 124-byte
 * header, then runs read_map, read_metadata, find_parent, check_map and lay_out_tracks in that
 * order. check_map needs the parent already found, and lay_out_tracks needs the metadata. Fetching
 * does not decompress: gather walks the map and packs each piece's stored bytes behind a
 * PieceHead, following parent references into the parent's own reader. fetch and fetch_hunk put a
 * BlobHead in front, for the decoder registered for Method::Chd. In a CD image, units are the
 * first data track's 2048-byte sectors rather than hunks.
 */
#include "chd/reader.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <sstream>

#include "chd/unit.h"
#include "platform/archive.h"
#include "platform/fs_path.h"
#include "platform/path.h"

namespace redisc::chd {

namespace {

// Internal map types besides the file's.
constexpr std::uint8_t kRaw = 15;  // an uncompressed file's hunk: stored, no CRC

// These caps bound the memory a damaged metadata chain can claim, and they stop a chain whose next
// offset loops back.
constexpr std::size_t kMaxMetadata = 256;             // entries
constexpr std::uint32_t kMaxMetadataBytes = 1u << 20;  // per entry
constexpr std::uint64_t kMaxMetadataTotal = 4u << 20;
// 256 MiB of 12-byte entries, roughly 22 million hunks.
constexpr std::uint64_t kMaxMapBytes = std::uint64_t{256} << 20;
// Counts nested parents, so a chain of parents that loops ends here.
constexpr int kMaxDepth = 8;  // parents of parents

ReadError error_of(ReadError::Kind kind, std::string text = {}, std::uint64_t unit = 0) {
    ReadError e;
    e.kind = kind;
    e.text = std::move(text);
    e.unit = unit;
    return e;
}

// Reads n bytes at offset from a source into `out`; false with the error.
bool read_exact(ByteSource& source, std::uint64_t offset, std::size_t n, std::uint8_t* out, ReadError& error,
                ReadError::Kind short_kind, const std::string& what) {
    // Three outcomes: a null fetch is an I/O error, a short read from a source that shrank is
    // Shrunk, and any other short read gets the caller's kind and text.
    std::size_t got = 0;
    const std::uint8_t* bytes = source.fetch(offset, n, got);
    if (bytes == nullptr) {
        error = error_of(ReadError::Kind::Io, source.error_text());
        return false;
    }
    if (got < n) {
        if (source.shrank())
            error = error_of(ReadError::Kind::Shrunk, "Error reading " + source.name() + ": unexpected end of file");
        else
            error = error_of(short_kind, what);
        return false;
    }
    // With n equal to 0 nothing is copied, so `out` may then be an empty vector's data.
    if (n != 0) std::memcpy(out, bytes, n);
    return true;
}

// "KEY:value" fields of a track entry.
std::string field(const std::string& text, const std::string& key) {
    // Splits on whitespace and returns the rest of the first word that starts with "KEY:". For
    // example, TYPE in "TRACK:1 TYPE:MODE1_RAW" gives "MODE1_RAW". An absent key gives an empty
    // string.
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        if (word.rfind(key + ":", 0) == 0) return word.substr(key.size() + 1);
    return {};
}

// Decimal digits only. Any other character, or a value above 32 bits, gives 0; so does an empty
// string. The check before each multiply keeps v from overflowing.
std::uint32_t number(const std::string& text) {
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > 0xFFFFFFFFu) return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace

ChdReader::ChdReader(std::unique_ptr<ByteSource> source, const Header& header)
    : ImageReader(ImageFormat::Chd, std::move(source), header.logical_bytes, header.hunk_bytes), header_(header) {}

ChdReader::~ChdReader() = default;

std::unique_ptr<ChdReader> ChdReader::open(std::unique_ptr<ByteSource> source, ReadError& error,
                                           const OpenOptions& options) {
    // The top-level file starts at depth 0; each parent is opened one deeper.
    return open_at(std::move(source), error, options, 0);
}

std::unique_ptr<ChdReader> ChdReader::open_file(const std::string& path, ReadError& error, const OpenOptions& options) {
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(path, reason);
    if (!source) {
        error = error_of(ReadError::Kind::Io, "Error opening " + path + ": " + reason);
        return nullptr;
    }
    return open(std::move(source), error, options);
}

std::unique_ptr<ChdReader> ChdReader::open_at(std::unique_ptr<ByteSource> source, ReadError& error,
                                              const OpenOptions& options, int depth) {
    error = {};
    // Registered on every open, before any unit of this reader can be decoded.
    set_decoder_factory(Method::Chd, &make_unit_decoder);
    std::uint8_t head[kHeaderSize];
    std::size_t got = 0;
    const std::uint8_t* bytes = source->fetch(0, kHeaderSize, got);
    if (bytes == nullptr) {
        error = error_of(ReadError::Kind::Io, source->error_text());
        return nullptr;
    }
    auto short_header = [&] {
        error = error_of(ReadError::Kind::ShortHeader);
        error.value = got;
        error.expected = kHeaderSize;
        return nullptr;
    };
    // The first 16 bytes are enough to test the magic and the version, so a file of another
    // version gets the version message even when it is shorter than the full header.
    if (got < 16) return short_header();
    if (!has_magic(bytes)) {
        error = error_of(ReadError::Kind::BadMagic);
        return nullptr;
    }
    const std::uint32_t version = static_cast<std::uint32_t>(get_be(bytes + kVersionOffset, 4));
    if (version != kVersion) {
        error = error_of(ReadError::Kind::UnknownVersion,
                         "CHD version " + std::to_string(version) + " is not supported (only version 5 is" +
                             (version == 3 || version == 4 ? "; `chdman copy` makes a version 5 CHD of it)" : ")"));
        error.value = version;
        return nullptr;
    }
    if (got < kHeaderSize) return short_header();
    std::memcpy(head, bytes, kHeaderSize);
    const Header h = chd::decode(head);
    auto bad = [&](std::string text, std::uint64_t value) {
        error = error_of(ReadError::Kind::BadField, std::move(text));
        error.value = value;
        return nullptr;
    };
    // The version 5 header has a fixed length of 124 bytes.
    if (h.length != kHeaderSize) return bad("header length " + std::to_string(h.length) + ", not 124", h.length);
    bool ended = false;
    // Slots must be filled from slot 0 with no gap, each with a known codec. For example, {A, 0,
    // B, 0} is refused at slot 2.
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t c = h.codecs[i];
        if (c == 0) {
            ended = true;
            continue;
        }
        if (ended) return bad("codec slot " + std::to_string(i) + " follows an empty slot", c);
        if (!known_codec(c))
            return bad("codec slot " + std::to_string(i) + " holds \"" + codec_name(c) + "\", a codec we do not read", c);
    }
    if (h.hunk_bytes == 0 || h.hunk_bytes > kMaxHunkBytes)
        return bad("hunk size " + std::to_string(h.hunk_bytes) + " (1 to 1048576 bytes)", h.hunk_bytes);
    if (h.unit_bytes == 0 || h.hunk_bytes % h.unit_bytes != 0)
        return bad("hunk size " + std::to_string(h.hunk_bytes) + " is not a multiple of the unit size " +
                       std::to_string(h.unit_bytes),
                   h.unit_bytes);
    if (h.logical_bytes == 0) return bad("logical size 0", 0);
    // A map holds at most 2^32 hunks.
    if (h.hunk_count() > 0xFFFFFFFFu)
        return bad("logical size " + std::to_string(h.logical_bytes) + " needs more hunks than a map holds", h.logical_bytes);
    // A CD codec compresses whole 2448-byte frames, so every hunk must hold a whole number of
    // them.
    for (std::uint32_t c : h.codecs)
        if (is_cd_codec(c) && h.hunk_bytes % kFrameBytes != 0)
            return bad("hunk size " + std::to_string(h.hunk_bytes) + " is not whole CD frames of 2448 bytes", h.hunk_bytes);

    std::unique_ptr<ChdReader> reader(new ChdReader(std::move(source), h));
    Info& info = reader->info_;
    info.version = h.version;
    info.codecs = h.codecs;
    info.hunk_bytes = h.hunk_bytes;
    info.unit_bytes = h.unit_bytes;
    info.logical_bytes = h.logical_bytes;
    info.hunks = h.hunk_count();
    info.file_bytes = reader->source_->size();
    info.compressed = h.compressed();
    info.raw_sha1 = h.raw_sha1;
    info.sha1 = h.sha1;
    info.parent_sha1 = h.parent_sha1;
    // The order matters: check_map uses the parent that find_parent opens, and lay_out_tracks uses
    // the metadata.
    if (!reader->read_map(error) || !reader->read_metadata(error) ||
        !reader->find_parent(options, depth, error) || !reader->check_map(error) || !reader->lay_out_tracks(error))
        return nullptr;
    return reader;
}

bool ChdReader::read_metadata(ReadError& error) {
    std::uint64_t at = header_.meta_offset;
    const std::uint64_t size = source_->size();
    std::uint64_t total = 0;
    while (at != 0) {
        // Checked before each read, so a 257th entry, or a next offset that loops, is refused.
        if (info_.metadata.size() == kMaxMetadata) {
            error = error_of(ReadError::Kind::BadField, "more than 256 metadata entries (or entries in a loop)");
            return false;
        }
        std::uint8_t head[kMetaHeaderSize];
        // Written as size - at so that no sum can overflow.
        if (at > size || size - at < kMetaHeaderSize) {
            error = error_of(ReadError::Kind::BadField, "a metadata entry at " + std::to_string(at) + " lies past the end of the file");
            error.value = at;
            return false;
        }
        if (!read_exact(*source_, at, sizeof head, head, error, ReadError::Kind::BadField, "a metadata entry lies past the end of the file"))
            return false;
        MetadataEntry e;
        e.tag = static_cast<std::uint32_t>(get_be(head, 4));
        e.flags = head[4];
        const std::uint32_t length = static_cast<std::uint32_t>(get_be(head + 5, 3));
        const std::uint64_t next = get_be(head + 8, 8);
        e.offset = at;
        total += length;
        // Per-entry, total and in-file limits. size - at - kMetaHeaderSize cannot wrap, because of
        // the check above.
        if (length > kMaxMetadataBytes || total > kMaxMetadataTotal || size - at - kMetaHeaderSize < length) {
            error = error_of(ReadError::Kind::BadField, "metadata entry \"" + codec_name(e.tag) + "\" of " +
                                                            std::to_string(length) + " bytes reaches past the end of the file");
            error.value = length;
            return false;
        }
        e.data.resize(length);
        if (!read_exact(*source_, at + kMetaHeaderSize, length, e.data.data(), error, ReadError::Kind::BadField,
                        "a metadata entry reaches past the end of the file"))
            return false;
        info_.metadata.push_back(std::move(e));
        at = next;
    }
    return true;
}

bool ChdReader::read_map(ReadError& error) {
    const std::uint64_t hunks = header_.hunk_count();
    const std::uint64_t size = source_->size();
    // Checked before the map is allocated.
    if (hunks * sizeof(MapEntry) > kMaxMapBytes) {
        error = error_of(ReadError::Kind::OutOfMemory);
        return false;
    }
    // The map lies past the end: chdman writes it last, so a file cut short
    // loses it first (a damaged field can place it there too).
    auto cut_before_map = [&] {
        error = error_of(ReadError::Kind::IndexShort,
                         "the file is cut short at " + std::to_string(size) + " bytes, before its hunk map at byte " +
                             std::to_string(header_.map_offset) + " (or the header's map offset is damaged)");
        error.value = size;
        return false;
    };
    auto cut_in_map = [&](std::uint64_t map_end) {
        error = error_of(ReadError::Kind::IndexShort,
                         "the file is cut short at " + std::to_string(size) + " of " + std::to_string(map_end) +
                             " bytes, inside its hunk map (or the map's length is damaged)");
        error.value = size;
        error.expected = map_end;
        return false;
    };
    try {
        if (header_.compressed()) {
            std::uint8_t head[kMapHeaderSize];
            if (header_.map_offset > size || size - header_.map_offset < kMapHeaderSize) return cut_before_map();
            if (!read_exact(*source_, header_.map_offset, sizeof head, head, error, ReadError::Kind::IndexShort, {}))
                return false;
            const std::uint64_t length = get_be(head, 4);
            // The stream length is compared with the bytes left after the map header.
            if (size - header_.map_offset - kMapHeaderSize < length)
                return cut_in_map(header_.map_offset + kMapHeaderSize + length);
            // The densest map spends 3 codes of at least a bit on a repeat of
            // 274 hunks: a logical size that needs more hunks does not fit it.
            if (hunks / 274 * 3 > length * 8 + 64) {
                error = error_of(ReadError::Kind::BadMap, "its " + std::to_string(length) + " bytes cannot hold the " +
                                                              std::to_string(hunks) + " hunks of the logical size",
                                 hunks);
                return false;
            }
            std::vector<std::uint8_t> stream(static_cast<std::size_t>(length));
            if (!read_exact(*source_, header_.map_offset + kMapHeaderSize, stream.size(), stream.data(), error,
                            ReadError::Kind::IndexShort, {}))
                return false;
            MapFault fault;
            if (!decode_map(head, stream.data(), stream.size(), hunks, header_.hunk_bytes, header_.unit_bytes, map_, fault)) {
                error = error_of(ReadError::Kind::BadMap, fault.text, fault.hunk);
                return false;
            }
        } else {
            if (header_.map_offset >= size) return cut_before_map();
            // 4 bytes per hunk. Dividing the remainder avoids overflowing 4*hunks.
            if ((size - header_.map_offset) / 4 < hunks) return cut_in_map(header_.map_offset + 4 * hunks);
            map_.resize(static_cast<std::size_t>(hunks));
            std::vector<std::uint8_t> chunk;
            for (std::uint64_t done = 0; done < hunks;) {
                // Read in chunks of up to 65536 entries, 256 KiB at a time.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(hunks - done, 1u << 16));
                chunk.resize(4 * n);
                if (!read_exact(*source_, header_.map_offset + 4 * done, chunk.size(), chunk.data(), error,
                                ReadError::Kind::IndexShort, {}))
                    return false;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint64_t block = get_be(chunk.data() + 4 * i, 4);
                    const std::uint64_t h = done + i;
                    // An entry of 0 is an unwritten hunk. With a parent it maps to the parent's
                    // same hunk, at unit h times units per hunk; without one it reads as zeros.
                    if (block == 0)
                        map_[h] = header_.has_parent()
                                      ? MapEntry(kParent, 0, h * (header_.hunk_bytes / header_.unit_bytes), 0)
                                      : MapEntry(kZeros, 0, 0, 0);
                    else
                        map_[h] = MapEntry(kRaw, header_.hunk_bytes, block * header_.hunk_bytes, 0);
                }
                done += n;
            }
        }
    } catch (const std::bad_alloc&) {
        error = error_of(ReadError::Kind::OutOfMemory);
        return false;
    }
    return true;
}

bool ChdReader::check_map(ReadError& error) {
    const std::uint64_t size = source_->size();
    const std::uint64_t units_per_hunk = header_.hunk_bytes / header_.unit_bytes;
    for (std::uint64_t h = 0; h < map_.size(); ++h) {
        const MapEntry e = map_[h];
        const std::uint8_t t = e.type();
        auto refuse = [&](ReadError::Kind kind, std::string text) {
            error = error_of(kind, std::move(text), h);
            return false;
        };
        switch (t) {
            case 0:
            case 1:
            case 2:
            case 3:
                // Counts hunks per codec slot for the info.
                ++info_.codec_hunks[t];
                if (header_.codecs[t] == 0)
                    return refuse(ReadError::Kind::BadMap, "hunk " + std::to_string(h) + " is compressed by codec slot " +
                                                               std::to_string(t) + ", which the header leaves empty");
                // A compressed length over twice the hunk size plus 1024 is refused.
                if (e.length() > header_.hunk_bytes * 2u + 1024)
                    return refuse(ReadError::Kind::BadMap, "hunk " + std::to_string(h) + " has a compressed length of " +
                                                               std::to_string(e.length()) + " bytes");
                // Codec hunks then take the same in-file extent check as stored ones.
                [[fallthrough]];
            case kStored:
            case kRaw:
                if (t == kStored) ++info_.stored_hunks;
                if (t == kRaw) ++info_.stored_hunks;
                // The extent check is written so that offset plus length never has to be computed.
                if (e.offset() > size || size - e.offset() < e.length())
                    return refuse(ReadError::Kind::PastEnd, "its stored data reach past the end of the file (the file is " +
                                                                std::to_string(size) + " bytes; the hunk ends at byte " +
                                                                std::to_string(e.offset() + e.length()) + ")");
                break;
            case kZeros: ++info_.unwritten_hunks; break;
            case kSelf:
                ++info_.self_hunks;
                // Only earlier hunks may be referred to. Those are already resolved by this loop,
                // so copying one replaces any chain of self references with its final entry.
                if (e.offset() >= h)
                    return refuse(ReadError::Kind::BadMap, "hunk " + std::to_string(h) + " refers to hunk " +
                                                               std::to_string(e.offset()) + ", which is not before it");
                map_[h] = map_[static_cast<std::size_t>(e.offset())];
                break;
            case kParent: {
                // In an uncompressed file, a parent reference stands for an unwritten hunk and is
                // counted as one.
                if (header_.compressed())
                    ++info_.parent_hunks;
                else
                    ++info_.unwritten_hunks;
                if (!parent_)
                    return refuse(ReadError::Kind::BadMap, "hunk " + std::to_string(h) + " refers to a parent the header does not name");
                // The referenced span ends at the unit's byte offset plus one hunk, and must lie
                // within the parent's hunks.
                const std::uint64_t end = e.offset() * header_.unit_bytes + header_.hunk_bytes;
                const std::uint64_t parent_end = parent_->header_.hunk_count() * parent_->header_.hunk_bytes;
                if (e.offset() > (std::uint64_t{1} << 48) / units_per_hunk || end > parent_end)
                    return refuse(ReadError::Kind::BadMap, "hunk " + std::to_string(h) + " refers to the parent's unit " +
                                                               std::to_string(e.offset()) + ", past the parent's end");
                break;
            }
            default:
                return refuse(ReadError::Kind::BadMap, "hunk " + std::to_string(h) + " has map type " + std::to_string(t));
        }
    }
    return true;
}

bool ChdReader::find_parent(const OpenOptions& options, int depth, ReadError& error) {
    if (!header_.has_parent()) return true;
    const std::string wanted = hex(header_.parent_sha1);
    // Checked before any candidate is opened, so a chain deeper than kMaxDepth stops here.
    if (depth >= kMaxDepth) {
        error = error_of(ReadError::Kind::NeedsParent, "its parents reach more than 8 deep (a loop?)");
        return false;
    }
    // A false return means keep looking: the file can't be opened or its SHA-1 differs. A true
    // return ends the search, with either parent_ set or `error` saying why the matching file
    // failed. `named` makes failures set `error`.
    auto try_open = [&](const std::string& path, bool named) -> bool {
        std::string reason;
        std::unique_ptr<ByteSource> file = open_source(path, reason);
        if (!file) {
            if (named)
                error = error_of(ReadError::Kind::NeedsParent, "its parent " + path + " cannot be opened: " + reason);
            return false;
        }
        std::size_t got = 0;
        const std::uint8_t* head = file->fetch(0, kHeaderSize, got);
        Sha1 sha1{};
        // The candidate's SHA-1 is taken from its own header and compared with the one the child
        // names.
        if (head != nullptr && got == kHeaderSize && has_magic(head)) std::memcpy(sha1.data(), head + kSha1Offset, 20);
        if (sha1 != header_.parent_sha1) {
            if (named)
                error = error_of(ReadError::Kind::NeedsParent, path + " is not its parent: the parent's SHA-1 is " +
                                                                   wanted + ", that file's " + hex(sha1));
            return false;
        }
        ReadError refused;
        // Opened with default options, so the parent's own parent is looked for beside the parent.
        std::unique_ptr<ChdReader> parent = open_at(std::move(file), refused, OpenOptions{}, depth + 1);
        if (!parent) {
            error = refused;
            // NeedsParent and Io errors from deeper levels pass through; any other failure is
            // reported as this parent being unreadable.
            if (refused.kind == ReadError::Kind::NeedsParent || refused.kind == ReadError::Kind::Io)
                return true;  // the parent's own error stands
            error = error_of(ReadError::Kind::NeedsParent, "its parent " + path + " cannot be read");
            return true;
        }
        info_.parent_path = path;
        parent_ = std::move(parent);
        return true;
    };
    // A given path is the only file tried.
    if (!options.parent_path.empty()) {
        if (try_open(options.parent_path, true) && parent_) return true;
        if (error.ok()) error = error_of(ReadError::Kind::NeedsParent, "its parent was not found");
        return false;
    }
    // A child inside an archive: the CHDs beside it in the archive's folder.
    if (const std::optional<ArchivePath> in = split_archive_path(source_->name())) {
        std::vector<ArchiveEntry> entries;
        std::string reason;
        const std::size_t slash = in->entry.rfind('/');
        const std::string inner = slash == std::string::npos ? std::string() : in->entry.substr(0, slash + 1);
        if (list_archive(in->archive, entries, reason))
            for (const ArchiveEntry& e : entries) {
                if (e.name == in->entry || e.name.rfind(inner, 0) != 0 || e.name.find('/', inner.size()) != std::string::npos ||
                    to_lower_ascii(split_path(e.name).ext) != ".chd")
                    continue;
                // The first candidate whose SHA-1 matches ends the search, found or not.
                if (try_open(archive_entry_path(in->archive, e.name), false)) return parent_ != nullptr;
            }
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs_path(source_->name());
    // Next, the child's folder on disk, or the current folder when the path names none.
    const fs::path folder = self.has_parent_path() ? self.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string ext = path_text(p.extension());
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The extension is compared without regard to case. The child itself and anything but
        // regular files are skipped.
        if (ext != ".chd" || fs::equivalent(p, self, ec) || !it->is_regular_file(ec)) continue;
        if (try_open(path_text(p), false)) {
            if (parent_) return true;
            return false;
        }
    }
    error = error_of(ReadError::Kind::NeedsParent, "it is a child CHD and its parent (SHA-1 " + wanted +
                                                       ") is not in its folder; give the parent's path");
    return false;
}

bool ChdReader::lay_out_tracks(ReadError& error) {
    bool cd = false;
    // A CD is recognised by a CD codec or by CD or GD metadata tags.
    for (std::uint32_t c : header_.codecs) cd = cd || is_cd_codec(c);
    std::uint64_t frame = 0;
    for (const MetadataEntry& e : info_.metadata) {
        if (e.tag == kCdBinaryTag || e.tag == kGdTrackTag) cd = true;
        if (e.tag != kCdTrackTag && e.tag != kCdTrack2Tag) continue;
        cd = true;
        // The entry's text ends at its first NUL.
        const std::string text(e.data.begin(), std::find(e.data.begin(), e.data.end(), '\0'));
        Track t;
        t.number = static_cast<int>(number(field(text, "TRACK")));
        t.type = field(text, "TYPE");
        t.subtype = field(text, "SUBTYPE");
        t.frames = number(field(text, "FRAMES"));
        t.pregap = number(field(text, "PREGAP"));
        t.postgap = number(field(text, "POSTGAP"));
        t.pregap_type = field(text, "PGTYPE");
        t.first_frame = frame;
        // For example, a 301-frame track takes 304 frames, so the next track starts 304 frames
        // later.
        frame += (std::uint64_t{t.frames} + 3) / 4 * 4;  // each track padded to 4 frames
        info_.tracks.push_back(t);
    }
    info_.cd = cd;
    if (!cd) return true;
    auto bad = [&](std::string text) {
        error = error_of(ReadError::Kind::BadField, std::move(text));
        return false;
    };
    if (header_.unit_bytes != kFrameBytes || header_.hunk_bytes % kFrameBytes != 0)
        return bad("a CD CHD with unit size " + std::to_string(header_.unit_bytes) + " and hunk size " +
                   std::to_string(header_.hunk_bytes) + " (whole 2448-byte frames needed)");
    if (info_.tracks.empty()) return bad("a CD CHD without track metadata");
    // The content is the first data track's: a disc may open with audio.
    auto data_offset = [](const std::string& type) -> std::optional<std::uint32_t> {
        if (type == "MODE1" || type == "MODE2_FORM1") return 0;
        if (type == "MODE1_RAW") return 16;
        if (type == "MODE2_RAW") return 24;
        if (type == "MODE2" || type == "MODE2_FORM_MIX") return 8;
        return std::nullopt;
    };
    const auto data = std::find_if(info_.tracks.begin(), info_.tracks.end(),
                                   [](const Track& t) { return t.type != "AUDIO"; });
    // With only audio tracks the first track is used, and it is then refused below.
    const Track& first = data == info_.tracks.end() ? info_.tracks.front() : *data;
    const std::optional<std::uint32_t> offset = data_offset(first.type);
    if (!offset)
        return bad((&first == &info_.tracks.front() ? std::string("its first track is ")
                                                     : "its first data track, track " + std::to_string(first.number) + ", is ") +
                   (first.type.empty() ? std::string("of no type") : first.type) + ", which holds no 2048-byte data sectors");
    const std::string track = "track " + std::to_string(first.number);
    // Only a pregap whose type starts with 'V' is stored in the file, so its frames are skipped.
    const std::uint64_t in_file = !first.pregap_type.empty() && first.pregap_type[0] == 'V' ? first.pregap : 0;
    if (in_file > first.frames) return bad(track + "'s pregap is longer than the track");
    const std::uint64_t frames = first.frames - in_file;
    if (frames == 0) return bad(track + " holds no frames");
    if ((first.first_frame + in_file + frames) * kFrameBytes > header_.logical_bytes)
        return bad(track + "'s " + std::to_string(first.frames) + " frames do not fit the logical size " +
                   std::to_string(header_.logical_bytes));
    // For example, 19584-byte hunks hold 8 frames, giving units of 16384 bytes and 2048 content
    // bytes per frame.
    first_frame_ = first.first_frame + in_file;
    sector_offset_ = *offset;
    frames_per_hunk_ = header_.hunk_bytes / kFrameBytes;
    size_ = frames * 2048;
    unit_size_ = frames_per_hunk_ * 2048;
    return true;
}

// ---------------------------------------------------------------------------
// Fetching

namespace {

// The pieces a parent adds are its: their depth goes up by one.
void deepen(StoredUnit& unit, std::size_t from) {
    // Walks the pieces appended from `from`, stepping by each header's stored length, and bumps
    // each piece's depth.
    std::size_t at = from;
    while (at < unit.stored) {
        PieceHead p;
        std::memcpy(&p, unit.data.data() + at, sizeof p);
        ++p.depth;
        std::memcpy(unit.data.data() + at, &p, sizeof p);
        at += sizeof p + p.stored;
    }
}

}  // namespace

// Splits the byte range at hunk boundaries. For example, with 4096-byte hunks, offset 6000 and
// length 3000 give hunk 1 (skip 1904, take 2192), then hunk 2 (skip 0, take 808).
bool ChdReader::gather(std::uint64_t offset, std::uint64_t length, StoredUnit& unit, std::size_t& pieces) {
    const std::uint32_t hb = header_.hunk_bytes;
    while (length > 0) {
        const std::uint64_t h = offset / hb;
        PieceHead p{};
        p.hunk = h;
        p.hunk_bytes = hb;
        p.skip = static_cast<std::uint32_t>(offset % hb);
        p.take = static_cast<std::uint32_t>(std::min<std::uint64_t>(hb - p.skip, length));
        if (h >= map_.size()) {
            unit.error.kind = ReadError::Kind::PastEnd;
            return false;
        }
        const MapEntry e = map_[static_cast<std::size_t>(h)];
        offset += p.take;
        length -= p.take;
        if (e.type() == kParent) {
            // The parent's byte offset comes from the unit index. The parent appends its own
            // pieces, which are then deepened.
            const std::uint64_t from = e.offset() * header_.unit_bytes + p.skip;
            const std::size_t mark = unit.stored;
            if (!parent_->gather(from, p.take, unit, pieces)) return false;
            deepen(unit, mark);
            continue;
        }
        std::size_t at = unit.stored;
        std::uint32_t stored = 0;
        if (e.type() == kZeros) {
            p.zeros = 1;
        } else {
            // Codec slots 0 to 3 name the codec, and stored hunks get 0. Only kRaw pieces skip the
            // CRC check.
            p.codec = e.type() < kStored ? header_.codecs[e.type()] : 0;
            p.check = e.type() != kRaw;
            p.crc = e.crc();
            stored = e.length();
        }
        p.stored = stored;
        const std::size_t need = at + sizeof p + stored;
        // Grows at least twofold, so appending many pieces stays cheap.
        if (unit.data.size() < need) unit.data.resize(std::max(need, unit.data.size() * 2));
        std::memcpy(unit.data.data() + at, &p, sizeof p);
        // ahead_ is the end of the last in-order read, so an offset before it reads behind the
        // window.
        if (stored != 0 && e.offset() < ahead_) {
            // Data behind those read in order (a self reference): read on
            // their own, so the window stays where the next hunks are.
            if (!source_->read_apart(e.offset(), stored, unit.data.data() + at + sizeof p)) {
                unit.error.kind = ReadError::Kind::Io;
                unit.error.text = source_->error_text();
                // A failure with no error text is taken as reading past the end.
                if (unit.error.text.empty()) unit.error.kind = ReadError::Kind::PastEnd;
                return false;
            }
        } else if (stored != 0) {
            // Recorded before the fetch, so later hunks past this point are read in order.
            ahead_ = e.offset() + stored;
            std::size_t got = 0;
            const std::uint8_t* bytes = source_->fetch(e.offset(), stored, got);
            if (bytes == nullptr) {
                unit.error.kind = ReadError::Kind::Io;
                unit.error.text = source_->error_text();
                return false;
            }
            if (got < stored) {
                unit.error.kind = source_->shrank() ? ReadError::Kind::Shrunk : ReadError::Kind::PastEnd;
                if (unit.error.kind == ReadError::Kind::Shrunk)
                    unit.error.text = "Error reading " + source_->name() + ": unexpected end of file";
                return false;
            }
            std::memcpy(unit.data.data() + at + sizeof p, bytes, stored);
        }
        // The unit grows only once the piece is complete, so a failed piece leaves nothing half
        // written.
        unit.stored = need;
        ++pieces;
    }
    return true;
}


bool ChdReader::fetch(std::uint64_t j, StoredUnit& unit) {
    begin_unit(j, unit);
    unit.method = Method::Chd;
    unit.error.method = Method::Chd;
    BlobHead head{};
    head.out_bytes = unit.length;
    std::uint64_t offset, length;
    if (info_.cd) {
        // A CD unit covers whole 2448-byte frames from the track's first frame, frames_per_hunk_
        // per unit. The decoder keeps 2048 bytes of each, starting at sector_offset.
        head.frames = unit.length / 2048;
        head.sector_offset = sector_offset_;
        offset = (first_frame_ + j * frames_per_hunk_) * kFrameBytes;
        length = std::uint64_t{head.frames} * kFrameBytes;
    } else {
        offset = j * header_.hunk_bytes;
        length = unit.length;
    }
    // Initially one hunk plus 256 bytes, so a typical unit fits without growing.
    if (unit.data.size() < sizeof head) unit.data.resize(std::max<std::size_t>(sizeof head, header_.hunk_bytes + 256));
    unit.stored = sizeof head;
    std::size_t pieces = 0;
    if (!gather(offset, length, unit, pieces)) return false;
    head.pieces = static_cast<std::uint32_t>(pieces);
    // The head is written last because the piece count is known only after gather; its room was
    // reserved at the front.
    std::memcpy(unit.data.data(), &head, sizeof head);
    return true;
}

bool ChdReader::fetch_hunk(std::uint64_t h, StoredUnit& unit) {
    unit.index = h;
    unit.error = {};
    unit.error.unit = h;
    unit.error.method = Method::Chd;
    unit.method = Method::Chd;
    unit.stored = 0;
    unit.slack = 0;
    unit.unit_size = header_.hunk_bytes;
    const std::uint64_t start = h * header_.hunk_bytes;
    // The last hunk may be short. For example, a logical size of 10000 with 4096-byte hunks gives
    // hunk 2 a length of 1808.
    unit.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(header_.hunk_bytes, header_.logical_bytes - start));
    BlobHead head{};
    head.out_bytes = unit.length;
    if (unit.data.size() < sizeof head) unit.data.resize(std::max<std::size_t>(sizeof head, header_.hunk_bytes + 256));
    unit.stored = sizeof head;
    std::size_t pieces = 0;
    if (!gather(start, unit.length, unit, pieces)) return false;
    head.pieces = static_cast<std::uint32_t>(pieces);
    std::memcpy(unit.data.data(), &head, sizeof head);
    return true;
}

}  // namespace redisc::chd
