// A small reader of cue sheets: the lines that lay out tracks (FILE, TRACK,
// INDEX, PREGAP, POSTGAP) are read, the disc's metadata (REM, CATALOG,
// FLAGS, CD-Text) is passed over, anything else is refused with its line.
#include "cdrom/cue.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "compress/image_reader.h"
#include "platform/path.h"

namespace redisc::cdrom {

namespace {

// A sheet of 99 tracks with CD-Text is a few KiB; more is no cue sheet.
constexpr std::uint64_t kLargestCue = 1u << 20;

// Lines a cue sheet may carry that say nothing of where the frames lie.
constexpr std::string_view kPassedOver[] = {
    "REM",      "CATALOG", "CDTEXTFILE", "FLAGS",   "ISRC",      "TITLE",     "PERFORMER", "SONGWRITER",
    "COMPOSER", "ARRANGER", "MESSAGE",   "DISC_ID", "GENRE",     "TOC_INFO1", "TOC_INFO2", "UPC_EAN",
    "SIZE_INFO"};

// Only a to z change, so keywords and modes match in any case while other bytes, such as UTF-8 in
// names, pass unchanged.
std::string upper_ascii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The words of a line; a quoted name with spaces is one word. False for a
// quote that is not closed.
bool split_words(std::string_view line, std::vector<std::string>& words) {
    // Spaces and tabs separate words; a word starts quoted only at a quote, so "" yields an empty
    // word, which the FILE checks refuse, and a quote inside an unquoted word is kept as a
    // character.
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            words.emplace_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        words.emplace_back(line.substr(start, i - start));
    }
    return true;
}

// "mm:ss:ff" as a count of frames.
std::optional<std::uint32_t> parse_msf(std::string_view text) {
    // Each part is at most four digits, summed in 64 bits, so nothing overflows while parsing; an
    // empty part ("01::03"), a fourth part or a trailing colon is refused, as are seconds of 60 or
    // more and frames of kFramesPerSecond or more. "01:02:03" gives (1 * 60 + 2) *
    // kFramesPerSecond + 3.
    std::uint64_t parts[3] = {0, 0, 0};
    int part = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == ':') {
            if (digits == 0 || ++part > 2) return std::nullopt;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 4) return std::nullopt;
            parts[part] = parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= kFramesPerSecond) return std::nullopt;
    return static_cast<std::uint32_t>((parts[0] * 60 + parts[1]) * kFramesPerSecond + parts[2]);
}

std::string msf_text(std::uint64_t frames) {
    // The inverse of parse_msf, padding each part to two digits; minutes past 99 print in full.
    auto two = [](std::uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return two(frames / kFramesPerSecond / 60) + ":" + two(frames / kFramesPerSecond % 60) + ":" +
           two(frames % kFramesPerSecond);
}

std::optional<int> parse_number(std::string_view text) {
    // One or two digits, so 0 to 99; "1" and "01" are both 1, and signs or spaces are refused.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<TrackMode> parse_mode(std::string_view text) {
    const std::string mode = upper_ascii(text);
    // Matched against cue_mode_name of the four modes read, so "mode2/2352" is taken as
    // MODE2/2352.
    for (TrackMode m : {TrackMode::Mode1_2048, TrackMode::Mode1_2352, TrackMode::Mode2_2352, TrackMode::Audio})
        if (mode == cue_mode_name(m)) return m;
    return std::nullopt;
}

struct CueFile {
    std::string path;  // as opened (after case resolution)
    std::uint64_t size = 0;
};

struct PendingTrack {
    Track track;
    std::size_t file = 0;  // into the files read so far
    // Times as written, in frames from the start of the track's file; index1_line places the
    // errors about INDEX 01.
    std::optional<std::uint32_t> index0, index1;
    int index1_line = 0;
};

class CueParser {
public:
    // The folder is the cue path's drive and directory, the base resolve() puts before relative
    // FILE names; error_ is the caller's string, filled by every failure.
    CueParser(const std::string& cue_path, std::string& error)
        : cue_(cue_path), folder_(split_path(cue_path).drive + split_path(cue_path).dir), error_(error) {}

    // The files the FILE lines name, resolved, nothing of them opened.
    bool file_paths(std::vector<std::string>& paths) {
        std::string text;
        // Nothing but the load is checked: lines that do not split or are not FILE lines are
        // skipped, and the files are neither opened nor typed, so names come even from a sheet
        // read() refuses.
        if (!load(text)) return false;
        std::vector<std::string> words;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            if (split_words(line, words) && words.size() >= 2 && upper_ascii(words[0]) == "FILE" && !words[1].empty())
                paths.push_back(resolve(words[1]));
        }
        return true;
    }

    bool read(Disc& disc) {
        std::string text;
        if (!load(text)) return false;
        std::size_t pos = 0;
        // Skipped so the first keyword compares as "FILE" rather than with three bytes in front of
        // it.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // a UTF-8 byte order mark
        int number = 0;
        std::vector<std::string> words;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            // Lines count from 1 at each newline, matching the numbers an editor shows, for the
            // messages fail() builds.
            ++number;
            // A CRLF sheet's carriage return is dropped, so it joins neither the last word nor a
            // name.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // A NUL byte means a binary file was named as the cue, which ends the read at once.
            if (line.find('\0') != std::string_view::npos) return fail(number, "not a cue sheet: it holds binary data");
            if (!split_words(line, words)) return fail(number, "a quote is not closed");
            if (!words.empty() && !take(number, words)) return false;
        }
        if (tracks_.empty()) return fail(0, "no TRACK line: not a cue sheet, or one without tracks");
        if (!lay_out()) return false;
        disc.cue_path = cue_;
        disc.tracks.clear();
        for (PendingTrack& p : tracks_) disc.tracks.push_back(std::move(p.track));
        return true;
    }

private:
    bool fail(int line, const std::string& why) {
        error_ = cue_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " + why;
        return false;
    }

    bool load(std::string& text) {
        std::string reason;
        std::unique_ptr<ByteSource> file = open_source(cue_, reason);
        if (!file) {
            error_ = "Error opening " + cue_ + ": " + reason;
            return false;
        }
        const std::uint64_t size = file->size();
        // 1u << 20 is 1,048,576 bytes; a larger file is refused before anything is read.
        if (size > kLargestCue)
            return fail(0, std::to_string(size) + " bytes is far more than any cue sheet holds: not a cue sheet");
        text.resize(static_cast<std::size_t>(size));
        // error_ is passed on, so a failed read leaves its own message there.
        if (!read_exact(*file, 0, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), error_)) return false;
        // Later messages, disc.cue_path and the cue-loop check in take_file use the name the
        // source reports.
        cue_ = file->name();
        return true;
    }

    bool take(int line, const std::vector<std::string>& words) {
        // Compared upper-case, so "track" and "Track" are taken; words[0] as written goes into the
        // unknown-keyword message.
        const std::string keyword = upper_ascii(words[0]);
        if (keyword == "FILE") return take_file(line, words);
        if (keyword == "TRACK") return take_track(line, words);
        if (keyword == "INDEX") return take_index(line, words);
        if (keyword == "PREGAP" || keyword == "POSTGAP") {
            if (tracks_.empty()) return fail(line, keyword + " before any TRACK");
            if (words.size() != 2) return fail(line, keyword + " takes one time, mm:ss:ff");
            // A second PREGAP or POSTGAP of the track replaces the first; lay_out() uses neither,
            // so they move no frame in the file.
            const std::optional<std::uint32_t> frames = parse_msf(words[1]);
            if (!frames) return fail(line, "\"" + words[1] + "\" is not a time mm:ss:ff");
            (keyword == "PREGAP" ? tracks_.back().track.pregap : tracks_.back().track.postgap) = *frames;
            return true;
        }
        // These keywords are accepted with any arguments, and their content is dropped.
        for (std::string_view passed : kPassedOver)
            if (keyword == passed) return true;
        return fail(line, "unknown keyword \"" + words[0] + "\"");
    }

    bool take_file(int line, const std::vector<std::string>& words) {
        // Exactly three words, so a name with spaces must be quoted.
        if (words.size() != 3) return fail(line, "FILE takes a name and a type (FILE \"game.bin\" BINARY)");
        const std::string type = upper_ascii(words[2]);
        if (type != "BINARY")
            return fail(line, "FILE type " + words[2] + " is not read (only BINARY files of raw frames are)");
        if (words[1].empty()) return fail(line, "FILE names no file");
        // Decided by the .cue extension alone, before the path is opened.
        if (is_cue_name(words[1])) return fail(line, "FILE names a cue sheet, " + words[1] + " (a cue loop)");
        const std::string path = resolve(words[1]);
        // Only the size is wanted: an archive's entry is not read here.
        std::string reason;
        std::unique_ptr<ByteSource> file = open_source(path, reason);
        if (!file) return fail(line, "cannot open " + path + ": " + reason);
        // Compared by name and by same_file, so another spelling of the cue's own path is caught
        // too.
        if (file->name() == cue_ || same_file(file->name(), cue_))
            return fail(line, "FILE names the cue sheet itself (a cue loop)");
        files_.push_back({file->name(), file->size()});
        return true;
    }

    // A FILE line's name as a path: against the cue's folder (inside its
    // archive, for a cue sheet there) unless it is absolute.
    std::string resolve(std::string name) const {
        // Backslashes become slashes, and only a name starting with "/" is taken as absolute;
        // callers refuse empty names, which front() needs.
        for (char& c : name)
            if (c == '\\') c = '/';
        return name.front() == '/' ? name : folder_ + name;
    }

    bool take_track(int line, const std::vector<std::string>& words) {
        if (words.size() != 3) return fail(line, "TRACK takes a number and a mode (TRACK 01 MODE2/2352)");
        if (files_.empty()) return fail(line, "TRACK before any FILE");
        const std::optional<int> number = parse_number(words[1]);
        // Numbers must rise by one from 1: after TRACK 01, "TRACK 03" fails, naming track 2 as the
        // one expected.
        if (!number || *number < 1) return fail(line, "\"" + words[1] + "\" is not a track number 01 to 99");
        const int expected = tracks_.empty() ? 1 : tracks_.back().track.number + 1;
        if (*number != expected)
            return fail(line, "TRACK " + words[1] + " where track " + std::to_string(expected) + " comes next");
        const std::optional<TrackMode> mode = parse_mode(words[2]);
        if (!mode)
            return fail(line, "track mode " + words[2] + " is not one we read (MODE1/2048, MODE1/2352, MODE2/2352, AUDIO)");
        // The previous track is closed only once this line is known good, so a missing INDEX 01 is
        // reported at that track's own line.
        if (!tracks_.empty() && !closed(tracks_.back())) return false;
        PendingTrack p;
        p.track.number = *number;
        p.track.mode = *mode;
        p.track.line = line;
        p.file = files_.size() - 1;
        p.track.file = files_[p.file].path;
        tracks_.push_back(std::move(p));
        return true;
    }

    bool take_index(int line, const std::vector<std::string>& words) {
        if (tracks_.empty()) return fail(line, "INDEX before any TRACK");
        if (words.size() != 3) return fail(line, "INDEX takes a number and a time (INDEX 01 00:00:00)");
        const std::optional<int> number = parse_number(words[1]);
        // Indexes 02 to 99 are accepted after INDEX 01 and otherwise dropped.
        if (!number) return fail(line, "\"" + words[1] + "\" is not an index number 00 to 99");
        const std::optional<std::uint32_t> at = parse_msf(words[2]);
        if (!at) return fail(line, "\"" + words[2] + "\" is not a time mm:ss:ff");
        PendingTrack& p = tracks_.back();
        // A FILE line between the TRACK and its INDEX lines would put the index in another file,
        // which is refused.
        if (p.file != files_.size() - 1) return fail(line, "INDEX in another FILE than its TRACK");
        if (*number == 0) {
            if (p.index0 || p.index1) return fail(line, "INDEX 00 after another INDEX of the track");
            p.index0 = *at;
        } else if (*number == 1) {
            if (p.index1) return fail(line, "a second INDEX 01 of the track");
            // Equal times are allowed, giving a track with no frames before INDEX 01.
            if (p.index0 && *at < *p.index0) return fail(line, "INDEX 01 at " + words[2] + " lies before the INDEX 00");
            p.index1 = *at;
            p.index1_line = line;
        } else if (!p.index1) {
            return fail(line, "INDEX " + words[1] + " before the INDEX 01");
        }
        return true;
    }

    // A track's lines end where the next TRACK begins: it must have its INDEX 01.
    bool closed(const PendingTrack& p) {
        if (!p.index1) return fail(p.track.line, "TRACK " + std::to_string(p.track.number) + " has no INDEX 01");
        return true;
    }

    // The frames of each track in its file: from its INDEX 00 (else 01) to the
    // next track's start in the same file, or to the file's end.
    bool lay_out() {
        // Every earlier track was closed by the TRACK line after it; only the last remains.
        if (!closed(tracks_.back())) return false;
        for (std::size_t k = 0; k < tracks_.size(); ++k) {
            PendingTrack& p = tracks_[k];
            Track& t = p.track;
            const CueFile& file = files_[p.file];
            const std::uint32_t bytes_per_frame = sector_bytes(t.mode);
            // A track's frames start at INDEX 00 when it has one, so its pregap frames in the file
            // belong to it.
            const std::uint32_t start = p.index0.value_or(*p.index1);
            // For INDEX 00 00:00:00 and INDEX 01 00:02:00 this is 2 * kFramesPerSecond frames.
            t.index0_frames = *p.index1 - start;
            // Within one file the offset sums the earlier tracks' bytes rather than scaling the
            // start time, since tracks of different modes have different frame sizes.
            if (k > 0 && tracks_[k - 1].file == p.file) {
                // The frames of the file so far are the earlier tracks' own.
                const PendingTrack& before = tracks_[k - 1];
                // Strictly after the previous INDEX 01, which also keeps the previous track's
                // frame count, this start less its own, above zero.
                if (start <= *before.index1)
                    return fail(t.line, "TRACK " + std::to_string(t.number) + " starts at " + msf_text(start) +
                                            ", not after the INDEX 01 of track " + std::to_string(before.track.number) +
                                            " at " + msf_text(*before.index1));
                t.file_offset = before.track.file_offset + before.track.bytes();
            } else {
                // The first track in a file skips start * bytes_per_frame bytes, so bytes before
                // its first index belong to no track.
                t.file_offset = static_cast<std::uint64_t>(start) * bytes_per_frame;
            }
            const std::uint64_t index1_offset = t.file_offset + static_cast<std::uint64_t>(t.index0_frames) * bytes_per_frame;
            // An INDEX 01 at exactly the file's end is refused as well: at least one frame must
            // follow it.
            if (index1_offset >= file.size)
                return fail(p.index1_line, "INDEX 01 at " + msf_text(*p.index1) + " lies at or beyond the end of " +
                                               file.path + " (" + std::to_string(file.size) + " bytes)");
            const bool last_in_file = k + 1 == tracks_.size() || tracks_[k + 1].file != p.file;
            std::uint64_t frames = 0;
            if (last_in_file) {
                const std::uint64_t rest = file.size - t.file_offset;
                // For a 2352-byte mode, 23,620 bytes left (ten frames and 100 bytes) fails here,
                // naming 23620 bytes.
                if (rest % bytes_per_frame != 0)
                    return fail(t.line, "TRACK " + std::to_string(t.number) + " ends inside a frame: its " +
                                            std::to_string(rest) + " bytes in " + file.path +
                                            " are not a whole number of " + std::to_string(bytes_per_frame) +
                                            "-byte frames");
                frames = rest / bytes_per_frame;
            } else {
                const PendingTrack& next = tracks_[k + 1];
                // Both starts are times in the same file, so their difference is this track's
                // length in its own frames.
                frames = next.index0.value_or(*next.index1) - start;
                // Set now so the next track's offset follows; checked against the file there.
            }
            if (frames > std::numeric_limits<std::uint32_t>::max())
                return fail(t.line, "TRACK " + std::to_string(t.number) + " has more frames than a disc holds");
            t.frames = static_cast<std::uint32_t>(frames);
        }
        return true;
    }

    std::string cue_;
    std::string folder_;
    std::string& error_;
    std::vector<CueFile> files_;
    std::vector<PendingTrack> tracks_;
};

}  // namespace

bool is_cue_name(const std::string& path) { return to_lower_ascii(split_path(path).ext) == ".cue"; }

bool read_cue(const std::string& cue_path, Disc& disc, std::string& error) {
    // error is cleared first and filled only on failure; disc changes only on success.
    error.clear();
    CueParser parser(cue_path, error);
    return parser.read(disc);
}

// Takes a file with no cue as one MODE2/2352 track of whole kFrameBytes frames from offset 0.
bool read_bare_bin(const std::string& path, Disc& disc, std::string& error) {
    std::string reason;
    const std::unique_ptr<ByteSource> bin = open_source(path, reason);
    if (!bin) {
        // An empty reason leaves out the colon.
        error = "Error opening " + path + (reason.empty() ? "" : ": " + reason);
        return false;
    }
    const std::uint64_t size = bin->size();
    if (size == 0) {
        error = "Error: " + path + " is empty";
        return false;
    }
    // A file of 3 frames and 5 bytes reads "ends 5 bytes into sector 3".
    if (size % kFrameBytes != 0) {
        error = "Error: " + path + " ends " + std::to_string(size % kFrameBytes) + " bytes into sector " +
                std::to_string(size / kFrameBytes) + ": a raw BIN holds whole 2352-byte sectors (a cut dump?)";
        return false;
    }
    if (size / kFrameBytes > std::numeric_limits<std::uint32_t>::max()) {
        error = "Error: " + path + " holds too many sectors for a CD";
        return false;
    }
    Track track;
    track.number = 1;
    track.mode = TrackMode::Mode2_2352;
    track.file = path;
    track.frames = static_cast<std::uint32_t>(size / kFrameBytes);
    // Reset first, so the disc keeps no cue_path or tracks of an earlier read.
    disc = Disc{};
    disc.tracks = {track};
    return true;
}

bool cue_file_paths(const std::string& cue_path, std::vector<std::string>& paths, std::string& error) {
    error.clear();
    paths.clear();
    CueParser parser(cue_path, error);
    return parser.file_paths(paths);
}

std::string cue_sheet(const std::vector<Track>& tracks, std::string_view line_end) {
    // Writes a sheet back from tracks: a FILE line each time the file name changes, with times
    // counted again from 00:00:00 in each file.
    std::string text;
    const std::string* file = nullptr;
    std::uint64_t at = 0;  // frames of the file before the track
    for (const Track& t : tracks) {
        if (file == nullptr || *file != t.file) {
            file = &t.file;
            at = 0;
            text.append("FILE \"").append(t.file).append("\" BINARY").append(line_end);
        }
        const std::string number = (t.number < 10 ? "0" : "") + std::to_string(t.number);
        text.append("  TRACK ").append(number).append(" ").append(cue_mode_name(t.mode)).append(line_end);
        // A track with frames before INDEX 01 writes INDEX 00 and INDEX 01; a PREGAP is written
        // only for a track without INDEX 00.
        if (t.index0_frames != 0) {
            text.append("    INDEX 00 ").append(msf_text(at)).append(line_end);
            text.append("    INDEX 01 ").append(msf_text(at + t.index0_frames)).append(line_end);
        } else {
            if (t.pregap != 0) text.append("    PREGAP ").append(msf_text(t.pregap)).append(line_end);
            text.append("    INDEX 01 ").append(msf_text(at)).append(line_end);
        }
        if (t.postgap != 0) text.append("    POSTGAP ").append(msf_text(t.postgap)).append(line_end);
        // As lay_out counts a track's frames from its INDEX 00, at becomes the next track's start:
        // track 1 of 1000 frames, then track 2 with 150 pregap frames, gives INDEX 00 at
        // msf_text(1000) and INDEX 01 at msf_text(1150).
        at += t.frames;
    }
    return text;
}

std::optional<std::string> tracks_left_out(const std::vector<bool>& data_tracks, std::string_view target) {
    // Fewer than two tracks leaves nothing out, so there is no message.
    if (data_tracks.size() < 2) return std::nullopt;
    // The first data track is the one kept.
    const auto kept = std::find(data_tracks.begin(), data_tracks.end(), true) - data_tracks.begin();
    // With no data track, find gives the size, so no index is skipped and every track counts as
    // audio.
    std::size_t audio = 0, other_data = 0;
    for (std::size_t k = 0; k < data_tracks.size(); ++k)
        if (static_cast<std::ptrdiff_t>(k) != kept) ++(data_tracks[k] ? other_data : audio);
    auto plural = [](std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
    std::string parts;
    if (audio != 0) parts = plural(audio, "audio track");
    if (other_data != 0) parts += (parts.empty() ? "" : " and ") + plural(other_data, "further data track");
    // [true, false, false, true] gives "2 audio tracks and 1 further data track are left out of
    // the " followed by target; a single track left out takes "is".
    return parts + (audio + other_data == 1 ? " is" : " are") + " left out of the " + std::string(target);
}

}  // namespace redisc::cdrom
