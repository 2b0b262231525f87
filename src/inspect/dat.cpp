/*
 * Reads disc-database DAT files in Logiqx XML or clrmamepro text, and looks up an image's size and
 * hashes among their rom entries. parse_dat checks the first non-blank byte after a byte order
 * mark. A '<' sends the text to pugixml; otherwise a probe must see a word and then '(' before
 * CmpParser reads the blocks through a Lexer of words, quoted texts and parentheses. load_dat
 * reads a whole file for parse_dat, and cached_dat keeps up to four parsed DATs keyed by path and
 * file state under one mutex. find_rom, find_roms and find_discs scan the roms with rom_matches,
 * and the last two move entries whose serial names the disc's game id to the front.
 */
#include "inspect/dat.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "frame/conversion_context.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/native.h"
#include "platform/path.h"

namespace redisc {

namespace {

// Whether `c` is one of `set`: never the NUL a file may hold, which strchr would find.
bool one_of(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Shared tail of the refusal message, used both for XML whose root is not <datafile> and for text
// that does not open with a word and '('.
constexpr const char* kNeither = "it is neither Logiqx XML (<datafile>) nor clrmamepro text (game ( ... ))";

// Some DATs drop the leading zeros of a CRC.
std::string crc_text(std::string_view crc) {
    // Lower-cased, then padded on the left to eight digits: "1A2B" becomes "00001a2b", so a
    // shortened CRC compares as its full form. An empty CRC stays empty, which means the DAT gives
    // none.
    std::string c = to_lower_ascii(crc);
    if (!c.empty() && c.size() < 8) c.insert(0, 8 - c.size(), '0');
    return c;
}

bool parse_size(std::string_view text, std::uint64_t& size) {
    // Only a whole decimal number passes. "1024" gives true, while "12k", "-1" or a value beyond
    // 64 bits fail, because from_chars stops early or reports an error.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// ---------------------------------------------------------------------------
// Logiqx XML

std::optional<DatFile> parse_xml(const std::string& text, const std::string& path, std::string& error) {
    pugi::xml_document doc;
    // parsed.offset is the byte where pugixml stopped, and it is put in the message so a damaged
    // file can be located.
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) {
        error = path + " is not a DAT file: XML error at byte " + std::to_string(parsed.offset) + ": " +
                parsed.description() + " (a DAT that starts with '<' is read as Logiqx XML)";
        return std::nullopt;
    }
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "datafile") != 0) {
        error = path + " is not a DAT file: XML whose root is <" + root.name() + ">: " + kNeither;
        return std::nullopt;
    }
    DatFile dat;
    dat.path = path;
    // A missing <header> or <name> gives an empty name, since pugixml's null nodes return empty
    // values.
    dat.name = root.child("header").child_value("name");
    for (const pugi::xml_node game : root.children()) {
        // Later Logiqx DATs call a game a machine.
        if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0) continue;
        // The game's serial may be a child element or an attribute; it is the fallback for each of
        // its roms that gives none of its own.
        std::string game_serial = game.child_value("serial");
        if (game_serial.empty()) game_serial = game.attribute("serial").as_string();
        for (const pugi::xml_node rom : game.children("rom")) {
            DatRom entry;
            entry.game = game.attribute("name").as_string();
            entry.name = rom.attribute("name").as_string();
            if (!parse_size(rom.attribute("size").as_string(), entry.size)) continue;  // a rom with no size matches nothing
            entry.crc32 = crc_text(rom.attribute("crc").as_string());
            entry.md5 = to_lower_ascii(rom.attribute("md5").as_string());
            entry.sha1 = to_lower_ascii(rom.attribute("sha1").as_string());
            entry.serial = rom.attribute("serial").as_string();
            if (entry.serial.empty()) entry.serial = game_serial;
            dat.roms.push_back(std::move(entry));
        }
    }
    // A DAT with no sized rom is refused rather than returned empty, since it could match nothing.
    if (dat.roms.empty()) {
        error = path + " holds no rom entry (<datafile><game><rom size=... crc=... md5=... sha1=.../>)";
        return std::nullopt;
    }
    return dat;
}

// ---------------------------------------------------------------------------
// clrmamepro text: blocks of `key value` pairs, a value a word, a quoted text
// or a block of its own in parentheses.

struct Token {
    enum class Kind { Open, Close, Word, End } kind = Kind::End;
    std::string text;  // a word, unquoted
    // The line the token begins on, counted from 1, for error messages.
    std::size_t line = 0;
};

class Lexer {
public:
    // Keeps a reference to `text`, which must outlive the lexer. The callers pass as `at` the
    // offset just past any byte order mark.
    Lexer(const std::string& text, std::size_t at) : s_(text), at_(at) {}

    // False, with `error`, on a quoted text its line does not close.
    bool next(Token& t, std::string& error) {
        // Blank space is skipped here, and its newlines are counted so errors name the right line.
        while (at_ < s_.size() && one_of(" \t\r\n\f\v", s_[at_]))
            if (s_[at_++] == '\n') ++line_;
        t.line = line_;
        t.text.clear();
        // At the end of the text every further call gives End again and succeeds.
        if (at_ == s_.size()) {
            t.kind = Token::Kind::End;
            return true;
        }
        const char c = s_[at_];
        if (c == '(' || c == ')') {
            t.kind = c == '(' ? Token::Kind::Open : Token::Kind::Close;
            ++at_;
            return true;
        }
        t.kind = Token::Kind::Word;
        if (c == '"') {
            // Titles hold spaces, parentheses and apostrophes; a quote or a
            // backslash within one is escaped with a backslash.
            for (++at_;; ++at_) {
                if (at_ == s_.size() || s_[at_] == '\n' || s_[at_] == '\r') {
                    error = "line " + std::to_string(line_) + ": a quoted text is not closed on its line";
                    return false;
                }
                if (s_[at_] == '"') break;
                if (s_[at_] == '\\' && at_ + 1 < s_.size() && (s_[at_ + 1] == '"' || s_[at_ + 1] == '\\')) ++at_;
                t.text += s_[at_];
            }
            // Steps past the closing quote.
            ++at_;
            return true;
        }
        while (at_ < s_.size() && !one_of(" \t\r\n\f\v()\"", s_[at_])) t.text += s_[at_++];
        return true;
    }

private:
    const std::string& s_;
    std::size_t at_;
    std::size_t line_ = 1;
};

std::string found(const Token& t) {
    switch (t.kind) {
    case Token::Kind::Open: return "'('";
    case Token::Kind::Close: return "')'";
    case Token::Kind::End: return "the end of the file";
    case Token::Kind::Word: break;
    }
    // Long words are cut to 40 characters plus "..." so a damaged file cannot flood the message.
    return "'" + (t.text.size() > 40 ? t.text.substr(0, 40) + "..." : t.text) + "'";
}

// Nesting deeper than any DAT needs is damage, not a reason to exhaust the stack.
constexpr int kMaxDepth = 32;

// Reads clrmamepro text block by block into a DatFile. The first fault stops it, and its message
// stays in error_.
class CmpParser {
public:
    CmpParser(const std::string& text, std::size_t at) : lex_(text, at) {}

    bool parse(DatFile& dat) {
        for (;;) {
            Token key;
            if (!next(key)) return false;
            // End between blocks is the normal end of the file.
            if (key.kind == Token::Kind::End) return true;
            if (key.kind != Token::Kind::Word) return fail(key, "expected a block's name (clrmamepro, game)");
            Token open;
            if (!next(open)) return false;
            if (open.kind != Token::Kind::Open) return fail(open, "expected '(' after '" + key.text + "'");
            bool ok;
            if (key.text == "clrmamepro") ok = header(dat, key);
            else if (key.text == "game" || key.text == "machine") ok = game(dat, key);
            else ok = pairs(key, 1, [](const Token&, const Token&) { return true; });
            if (!ok) return false;
        }
    }

    // The message of the first fault; it stays empty while none has occurred.
    const std::string& error() const { return error_; }

private:
    // Lexer faults are written straight into error_, so callers only check the bool.
    bool next(Token& t) { return lex_.next(t, error_); }

    bool fail(const Token& at, const std::string& expected) {
        error_ = "line " + std::to_string(at.line) + ": " + expected + ", found " + found(at);
        return false;
    }

    // The pairs of the block `opened` begins, up to its ')'. `on(key, value)`
    // sees each pair; given a block (value '('), it reads the block itself and
    // returns true, or returns false to have it skipped, nested blocks and all.
    template <class On>
    bool pairs(const Token& opened, int depth, On&& on) {
        if (depth > kMaxDepth) {
            error_ = "line " + std::to_string(opened.line) + ": '" + opened.text + " (' is nested deeper than " +
                     std::to_string(kMaxDepth) + " blocks";
            return false;
        }
        for (;;) {
            Token key;
            if (!next(key)) return false;
            // The ')' that closes this block ends it; an unmatched ')' at the top level is
            // rejected by parse as not a block's name.
            if (key.kind == Token::Kind::Close) return true;
            if (key.kind == Token::Kind::End)
                return fail(key, "expected ')' closing '" + opened.text + " (' of line " + std::to_string(opened.line));
            if (key.kind != Token::Kind::Word) return fail(key, "expected a key in '" + opened.text + " ('");
            Token value;
            if (!next(value)) return false;
            if (value.kind == Token::Kind::Close || value.kind == Token::Kind::End)
                return fail(value, "expected a value after '" + key.text + "'");
            if (value.kind == Token::Kind::Open) {
                // When `on` declines a block, skip consumes it up to its ')' one level deeper, so
                // depth counts skipped nesting as well.
                if (!on(key, value) && !skip(key, depth + 1)) return false;
                if (!error_.empty()) return false;  // a block `on` read failed
            } else {
                // The result is ignored for a word value, since there is nothing to skip.
                on(key, value);
            }
        }
    }

    bool skip(const Token& opened, int depth) {
        // Every nested block is declined, so each one is consumed recursively, and kMaxDepth still
        // applies.
        return pairs(opened, depth, [](const Token&, const Token&) { return false; });
    }

    bool header(DatFile& dat, const Token& opened) {
        return pairs(opened, 1, [&](const Token& key, const Token& value) {
            // Only a word value of "name" is taken. Returning false has any nested block in the
            // header skipped.
            if (value.kind == Token::Kind::Word && key.text == "name") dat.name = value.text;
            return false;
        });
    }

    bool game(DatFile& dat, const Token& opened) {
        // The name and serial may come after the roms in the block, so roms are gathered first and
        // given the game's name and fallback serial once the whole block is read.
        std::string name, serial;
        std::vector<DatRom> roms;
        const bool ok = pairs(opened, 1, [&](const Token& key, const Token& value) {
            if (value.kind == Token::Kind::Word) {
                if (key.text == "name") name = value.text;
                else if (key.text == "serial") serial = value.text;
                return true;
            }
            // Nested blocks other than rom are skipped.
            if (key.text != "rom") return false;
            DatRom rom;
            bool sized = false;
            // Nested blocks inside a rom are declined and skipped, at one level deeper.
            const bool read = pairs(key, 2, [&](const Token& k, const Token& v) {
                if (v.kind != Token::Kind::Word) return false;
                if (k.text == "name") rom.name = v.text;
                else if (k.text == "size") sized = parse_size(v.text, rom.size);
                else if (k.text == "crc") rom.crc32 = crc_text(v.text);
                else if (k.text == "md5") rom.md5 = to_lower_ascii(v.text);
                else if (k.text == "sha1") rom.sha1 = to_lower_ascii(v.text);
                else if (k.text == "serial") rom.serial = v.text;
                return true;
            });
            if (read && sized) roms.push_back(std::move(rom));  // a rom with no size matches nothing
            // This is true even when `read` failed: the outer pairs then finds error_ set and
            // stops.
            return true;
        });
        // A game block that fails adds none of its roms, and the failure ends the whole parse.
        if (!ok) return false;
        for (DatRom& rom : roms) {
            rom.game = name;
            if (rom.serial.empty()) rom.serial = serial;
            dat.roms.push_back(std::move(rom));
        }
        return true;
    }

    Lexer lex_;
    std::string error_;
};

// Where a DAT's text begins: past a UTF-8 byte order mark and blank space.
std::size_t text_start(const std::string& text) {
    // The offset is used only to test for '<'; the clrmamepro path does not use it.
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size() && one_of(" \t\r\n", text[at])) ++at;
    return at;
}

}  // namespace

std::optional<DatFile> parse_dat(const std::string& text, const std::string& path, std::string& error) {
    const std::size_t start = text_start(text);
    if (start < text.size() && text[start] == '<') return parse_xml(text, path, error);
    // clrmamepro text opens with a block: a name, then '('.
    const std::size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    {
        Lexer probe(text, bom);
        Token first, second;
        std::string ignored;
        // The probe's errors are ignored. Text starting "game (" passes; empty text (End) or "#
        // comment" (a word then a word) is refused as neither layout.
        if (!probe.next(first, ignored) || first.kind != Token::Kind::Word || !probe.next(second, ignored) ||
            second.kind != Token::Kind::Open) {
            error = path + " is not a DAT file: " + kNeither;
            return std::nullopt;
        }
    }
    DatFile dat;
    dat.path = path;
    // A fresh lexer starts again from the top, so the probe's tokens are not reused.
    CmpParser parser(text, bom);
    if (!parser.parse(dat)) {
        error = path + " is not a DAT file: clrmamepro text, " + parser.error();
        return std::nullopt;
    }
    if (dat.roms.empty()) {
        error = path + " holds no rom entry (game ( rom ( size ... crc ... md5 ... sha1 ... ) ))";
        return std::nullopt;
    }
    return dat;
}

std::optional<DatFile> load_dat(const std::string& path, std::string& error) {
    // A folder is named as such rather than as a file that is not regular.
    std::error_code ec;
    // With an error_code, a failed status check gives false, and the open below then names the
    // fault.
    if (std::filesystem::is_directory(fs_path(path), ec)) {
        error = "Error reading " + path + ": it is a folder, not a DAT file";
        return std::nullopt;
    }
    File file = File::open(path, File::Mode::Read);
    if (!file.is_open()) {
        error = "Error reading " + path + ": " + last_open_error();
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    // Chunks are appended until read_some gives 0. failed() then tells the end of the file from a
    // read error.
    for (std::size_t n; (n = file.read_some(buf, sizeof buf)) > 0;) text.append(buf, n);
    if (file.failed()) {
        error = io_error_text(file);
        return std::nullopt;
    }
    return parse_dat(text, path, error);
}

namespace {

// What tells one state of a DAT file from another.
struct FileState {
    // Any difference in id, size, mtime or ctime counts as a new state, and the file is parsed
    // again.
    FileId id;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileState& o) const {
        return id == o.id && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
    }
};

std::int64_t now_ns() { return wall_clock_ns(); }

// File times advance in ticks of the kernel's coarse clock: a file written
// twice within one tick keeps its times. A state this recent is checked by
// the content as well.
constexpr std::int64_t kRacyNs = 2'000'000'000;

struct CacheEntry {
    std::string path;
    FileState state;
    std::shared_ptr<const DatFile> dat;
    std::string text;  // the bytes parsed, kept while the state is too recent to tell a rewrite
};

// Guards `cache` and every entry in it.
std::mutex cache_mutex;
std::vector<CacheEntry> cache;  // the most recent last
// When a fifth DAT is added, the entry at the front, inserted first, is dropped. A hit does not
// move its entry.
constexpr std::size_t kCacheEntries = 4;

// Appends to `text`. On failure it gives only false, without a reason, so callers fall back to
// load_dat for the message.
bool read_text(const std::string& path, std::string& text) {
    File file = File::open(path, File::Mode::Read);
    if (!file.is_open()) return false;
    char buf[65536];
    for (std::size_t n; (n = file.read_some(buf, sizeof buf)) > 0;) text.append(buf, n);
    return !file.failed();
}

}  // namespace

std::shared_ptr<const DatFile> cached_dat(const std::string& path, std::string& error) {
    const std::optional<FileStatus> st = file_status(path);
    // A failed status check or a file that is not regular bypasses the cache.
    if (!st || st->kind != FileKind::Regular) {
        // load_dat names the fault.
        std::optional<DatFile> dat = load_dat(path, error);
        return dat ? std::make_shared<const DatFile>(std::move(*dat)) : nullptr;
    }
    const FileState state{st->id, st->size, st->modified_ns, st->changed_ns};
    // Example: a file changed 1.5 s ago is racy; one changed 3 s ago is not. The later of mtime
    // and ctime counts.
    const bool racy = now_ns() - std::max(state.mtime_ns, state.ctime_ns) < kRacyNs;

    // The lock is held while reading and parsing, so concurrent callers for one path wait and then
    // find the entry, rather than parsing it twice.
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = std::find_if(cache.begin(), cache.end(), [&](const CacheEntry& e) { return e.path == path; });
    if (it != cache.end() && it->state == state) {
        // Same state, no kept bytes and old enough times: the entry is used without reading the
        // file.
        if (it->text.empty() && !racy) return it->dat;
        std::string text;
        // With kept bytes, the file is read again, and only identical content counts as the same
        // DAT.
        if (!it->text.empty() && read_text(path, text) && text == it->text) {
            // Once the state is old enough, the kept bytes are dropped so later hits skip the
            // read.
            if (!racy) it->text.clear();
            return it->dat;
        }
    }
    // A stale entry is removed before reading, so a failed read or parse leaves nothing cached for
    // the path.
    if (it != cache.end()) cache.erase(it);

    std::string text;
    if (!read_text(path, text)) {
        std::optional<DatFile> dat = load_dat(path, error);  // names the fault
        return dat ? std::make_shared<const DatFile>(std::move(*dat)) : nullptr;
    }
    std::optional<DatFile> parsed = parse_dat(text, path, error);
    // A parse failure is not cached, so the next call tries again.
    if (!parsed) return nullptr;
    auto dat = std::make_shared<const DatFile>(std::move(*parsed));
    if (cache.size() == kCacheEntries) cache.erase(cache.begin());
    // The bytes are kept only while the state is racy.
    cache.push_back({path, state, dat, racy ? std::move(text) : std::string()});
    return dat;
}

namespace {

// A rom matches by its size and every hash it gives; one that gives none matches nothing.
bool rom_matches(const DatRom& rom, const ContentHashes& hashes) {
    if (rom.size != hashes.size) return false;
    if (rom.crc32.empty() && rom.md5.empty() && rom.sha1.empty()) return false;
    // A rom giving only a CRC matches any content of its size and CRC; one giving a CRC and a
    // SHA-1 needs both to be equal.
    if (!rom.crc32.empty() && rom.crc32 != hashes.crc32) return false;
    if (!rom.md5.empty() && rom.md5 != hashes.md5) return false;
    if (!rom.sha1.empty() && rom.sha1 != hashes.sha1) return false;
    return true;
}

// The extension is compared in lower case, so "Disc.CUE" counts.
bool is_cue_rom(const DatRom& rom) { return to_lower_ascii(split_path(rom.name).ext) == ".cue"; }

std::string serial_key(std::string_view serial) {
    std::string key;
    for (const char c : serial)
        if (!one_of("-_. \t", c)) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return key;
}

// Puts the entries whose serial is the disc's game id first, each group in the DAT's order.
template <class T, class SerialOf>
void game_id_first(std::vector<T>& list, const std::optional<std::string>& game_id, SerialOf serial_of) {
    // Without a game id the order is left as it is.
    if (!game_id) return;
    // stable_partition keeps the DAT's order within both groups.
    std::stable_partition(list.begin(), list.end(), [&](const T& e) { return serial_names(serial_of(e), *game_id); });
}

}  // namespace

bool serial_names(const std::string& serials, const std::string& game_id) {
    const std::string id = serial_key(game_id);
    // An id made only of separators, such as "-_", matches nothing.
    if (id.empty()) return false;
    // The `<=` lets the piece after the last comma be tested as well. "SLUS-20946, SLUS-20946GH"
    // gives "SLUS-20946" and " SLUS-20946GH", whose space serial_key drops.
    for (std::size_t from = 0; from <= serials.size();) {
        std::size_t comma = serials.find(',', from);
        if (comma == std::string::npos) comma = serials.size();
        if (serial_key(std::string_view(serials).substr(from, comma - from)) == id) return true;
        from = comma + 1;
    }
    return false;
}

const DatRom* find_rom(const DatFile& dat, const ContentHashes& hashes) {
    for (const DatRom& rom : dat.roms)
        if (rom_matches(rom, hashes)) return &rom;
    return nullptr;
}

std::vector<const DatRom*> find_roms(const DatFile& dat, const ContentHashes& hashes,
                                     const std::optional<std::string>& game_id) {
    std::vector<const DatRom*> found;
    // The views point into dat.roms, so they are valid while `dat` is.
    std::set<std::string_view> games;
    for (const DatRom& rom : dat.roms)
        if (rom_matches(rom, hashes) && games.insert(rom.game).second) found.push_back(&rom);
    game_id_first(found, game_id, [](const DatRom* rom) { return rom->serial; });
    return found;
}

std::vector<DiscMatch> find_discs(const DatFile& dat, const std::vector<ContentHashes>& tracks,
                                  const ContentHashes& cue, const std::optional<std::string>& game_id) {
    std::vector<DiscMatch> found;
    for (std::size_t first = 0; first < dat.roms.size();) {
        // The roms of one game stand together.
        std::size_t end = first;
        while (end < dat.roms.size() && dat.roms[end].game == dat.roms[first].game) ++end;
        std::vector<const DatRom*> bins;
        const DatRom* cue_rom = nullptr;
        for (std::size_t i = first; i < end; ++i) {
            // Only the first cue rom of a game is kept.
            if (is_cue_rom(dat.roms[i])) cue_rom = cue_rom ? cue_rom : &dat.roms[i];
            else bins.push_back(&dat.roms[i]);
        }
        first = end;
        // Example: three tracks need exactly three non-cue roms in the game; no tracks matches
        // nothing.
        if (bins.size() != tracks.size() || tracks.empty()) continue;
        DiscMatch match;
        match.game = bins.front()->game;
        match.serial = bins.front()->serial;
        std::vector<bool> used(bins.size(), false);
        for (const ContentHashes& track : tracks) {
            std::size_t k = 0;
            while (k < bins.size() && (used[k] || !rom_matches(*bins[k], track))) ++k;
            // A track with no rom left leaves match.roms short, and the game is skipped below.
            if (k == bins.size()) break;
            used[k] = true;
            match.roms.push_back(bins[k]->name);
        }
        if (match.roms.size() != tracks.size()) continue;
        if (cue_rom) {
            match.cue_rom = cue_rom->name;
            match.cue_same = rom_matches(*cue_rom, cue);
        }
        found.push_back(std::move(match));
    }
    game_id_first(found, game_id, [](const DiscMatch& m) { return m.serial; });
    return found;
}

}  // namespace redisc
