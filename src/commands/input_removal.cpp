#include "commands/input_removal.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "cdrom/cue.h"
#include "chd/format.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/native.h"
#include "platform/path.h"

namespace redisc {

namespace {

namespace fs = std::filesystem;

// A sheet of 99 tracks with CD-Text is a few KiB; more is no cue sheet.
constexpr std::uint64_t kLargestCue = 1u << 20;

bool has_extension(const std::string& path, std::string_view ext) { return to_lower_ascii(split_path(path).ext) == ext; }

std::string folder_of(const std::string& path) {
    const fs::path folder = fs_path(path).parent_path();
    return folder.empty() ? std::string(".") : path_text(folder);
}

// Every file beside `path` whose extension is `ext` (any case), `path` itself left out.
std::vector<std::string> files_beside(const std::string& path, std::string_view ext) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(fs_path(folder_of(path)), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const std::string entry = path_text(it->path());
        if (has_extension(entry, ext) && it->is_regular_file(type_ec) && !same_file(entry, path)) found.push_back(entry);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> small_text(const std::string& path) {
    File file = File::open(path, File::Mode::Read);
    if (!file.is_open()) return std::nullopt;
    const std::uint64_t size = file.size();
    if (file.failed() || size > kLargestCue) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!file.read(text.data(), text.size())) return std::nullopt;
    return text;
}

// True when the sheet lays out the file as it is read without one: one
// track of `mode` over the whole file, no gaps.
bool laid_out_alone(const cdrom::Disc& disc, const std::string& file, cdrom::TrackMode mode) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(fs_path(file), ec);
    if (ec || disc.tracks.size() != 1) return false;
    const cdrom::Track& t = disc.tracks.front();
    return t.number == 1 && t.mode == mode && same_file(t.file, file) && t.file_offset == 0 && t.bytes() == size &&
           t.index0_frames == 0 && t.pregap == 0 && t.postgap == 0;
}

InputFiles cue_files(const std::string& cue) {
    InputFiles input;
    cdrom::Disc disc;
    if (!cdrom::read_cue(cue, disc, input.refused)) return input;
    for (const cdrom::Track& t : disc.tracks)
        if (std::none_of(input.files.begin(), input.files.end(),
                         [&](const std::string& f) { return f == t.file || same_file(f, t.file); }))
            input.files.push_back(t.file);
    // The sheet last: until then it names files that are there.
    input.files.push_back(cue);
    return input;
}

// A BIN or an ISO, and the cue sheets beside it that lay it out as it is
// read alone (a BIN as one MODE2/2352 track, an ISO as one MODE1/2048 track).
InputFiles image_files(const std::string& image, cdrom::TrackMode mode) {
    InputFiles input;
    input.files.push_back(image);
    const std::string name = to_lower_ascii(file_name(image));
    for (const std::string& cue : files_beside(image, ".cue")) {
        const std::optional<std::string> text = small_text(cue);
        cdrom::Disc disc;
        std::string error = "it cannot be read";
        // A sheet that cannot be read may name the file under the same title;
        // one that names it and cannot be laid out keeps it too.
        const bool names_it = text ? to_lower_ascii(*text).find(name) != std::string::npos
                                   : file_title(cue) == file_title(image);
        if (!names_it) continue;
        if (!text || !cdrom::read_cue(cue, disc, error)) {
            input.refused = "Error: " + image + " was not converted, and is kept: the cue sheet " + cue +
                            " beside it names it and cannot be read (" + error +
                            "), so what removing the file would leave it is not known";
            return input;
        }
        if (std::none_of(disc.tracks.begin(), disc.tracks.end(),
                         [&](const cdrom::Track& t) { return same_file(t.file, image); }))
            continue;
        if (!laid_out_alone(disc, image, mode)) {
            input.refused = "Error: " + image + " was not converted, and is kept: it is one of the files of the cue "
                            "sheet " + cue + ", which lays out more than this file read alone (other files, "
                            "tracks, modes or gaps); convert " + cue + " to remove them together";
            return input;
        }
        input.files.push_back(cue);
    }
    return input;
}

std::optional<chd::Header> chd_header(const std::string& path) {
    File file = File::open(path, File::Mode::Read);
    std::uint8_t head[chd::kHeaderSize];
    if (!file.is_open() || !file.read(head, sizeof head) || !chd::has_magic(head)) return std::nullopt;
    const chd::Header header = chd::decode(head);
    if (header.version != chd::kVersion) return std::nullopt;
    return header;
}

// A CHD, unless a child beside it reads through it.
InputFiles chd_files(const std::string& chd) {
    InputFiles input;
    input.files.push_back(chd);
    const std::optional<chd::Header> header = chd_header(chd);
    if (!header) return input;
    for (const std::string& other : files_beside(chd, ".chd")) {
        const std::optional<chd::Header> child = chd_header(other);
        if (child && child->has_parent() && child->parent_sha1 == header->sha1) {
            input.refused = "Error: " + chd + " was not converted, and is kept: it is the parent of " + other +
                            ", which cannot be read without it";
            return input;
        }
    }
    return input;
}

std::string listed(const std::vector<std::string>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    return text;
}

}  // namespace

InputFiles input_files(const std::string& input_path) {
    if (const std::optional<ArchivePath> inside = split_archive_path(input_path)) {
        InputFiles input;
        input.archive = inside->archive;
        return input;
    }
    if (cdrom::is_cue_name(input_path)) return cue_files(input_path);
    if (has_extension(input_path, ".bin")) return image_files(input_path, cdrom::TrackMode::Mode2_2352);
    if (has_extension(input_path, ".iso")) return image_files(input_path, cdrom::TrackMode::Mode1_2048);
    if (has_extension(input_path, ".chd")) return chd_files(input_path);
    return {{input_path}, {}, {}};
}

Status conversion_holds_input(ConversionContext& ctx, std::string& output) {
    if (ctx.outcome() != Outcome::Completed) return Status::failed("Error: " + ctx.input_path() + " is kept: it was not converted");
    // A stop asked for after the output took its name still keeps the input.
    if (ctx.stop_requested()) return Status::cancelled();
    const std::vector<VerifiedOutput>& verified = ctx.verified_outputs();
    const auto found = std::find_if(verified.begin(), verified.end(),
                                    [&](const VerifiedOutput& v) { return v.input_path == ctx.input_path(); });
    if (found == verified.end())
        return Status::failed("Error: " + ctx.input_path() + " is kept: its output was not verified against it");
    if (!found->whole_input)
        return Status::failed("Error: " + ctx.input_path() + " is kept: " + found->output_path +
                              " does not hold every byte of it (a CD image is held whole only by a CD CHD whose "
                              "tracks cover its files from end to end)");
    std::error_code ec;
    if (!fs::is_regular_file(fs_path(found->output_path), ec))
        return Status::failed("Error: " + ctx.input_path() + " is kept: its output " + found->output_path +
                              " is not in place");
    output = found->output_path;
    return Status::done();
}

Status remove_files(const InputFiles& input, const std::vector<std::string>& outputs,
                    std::vector<std::string>& removed) {
    if (!input.refused.empty()) return Status::failed(input.refused);
    for (const std::string& file : input.files)
        for (const std::string& output : outputs)
            if (file == output || same_file(file, output))
                return Status::failed("Error: " + file + " is kept: it is the output " + output + " as well");
    // Every folder is asked first, so that a refusal removes nothing.
    for (const std::string& file : input.files)
        if (const std::optional<std::string> why = removal_refused(file))
            return Status::failed("Error: " + file + " cannot be removed: " + *why + "; nothing was removed");
    for (const std::string& file : input.files) {
        if (!remove_file(file)) {
            std::string text = "Error: " + file + " cannot be removed: " + system_error_text(last_system_error());
            text += removed.empty() ? "; nothing was removed" : "; removed before it: " + listed(removed);
            return Status::failed(text);
        }
        removed.push_back(file);
    }
    return Status::done();
}

namespace {

// The entry of `entries` that `name` stands for, as ArchiveStream finds it:
// the exact name, else the one name that differs in case alone.
const ArchiveEntry* find_entry(const std::vector<ArchiveEntry>& entries, const std::string& name) {
    const ArchiveEntry* like = nullptr;
    int likes = 0;
    for (const ArchiveEntry& e : entries) {
        if (e.name == name) return &e;
        if (to_lower_ascii(e.name) == to_lower_ascii(name)) {
            like = &e;
            ++likes;
        }
    }
    return likes == 1 ? like : nullptr;
}

// Why the archive must stay although each of its images was verified: an
// entry that no output of the run holds. Empty when every entry is held.
std::string entry_keeping(const std::string& archive, const std::vector<std::string>& held) {
    std::vector<ArchiveEntry> entries;
    std::vector<std::string> others;
    std::string reason;
    if (!list_archive(archive, entries, others, reason)) return "it cannot be read again (" + reason + ")";
    for (const ArchiveEntry& e : entries)
        if (e.copies > 1)
            return "it holds " + e.name + " " + std::to_string(e.copies) +
                   " times, and only the last was read (as extracting the archive gives it)";
    if (!others.empty()) return "it holds " + others.front() + ", which is not a file that an output holds";
    // The entries the verified images stand for: each its own, and a cue sheet's BINs.
    std::set<const ArchiveEntry*> covered;
    for (const std::string& image : held) {
        const std::optional<ArchivePath> in = split_archive_path(image);
        if (!in) continue;
        if (const ArchiveEntry* e = find_entry(entries, in->entry)) covered.insert(e);
        if (!cdrom::is_cue_name(image)) continue;
        std::vector<std::string> files;
        if (!cdrom::cue_file_paths(image, files, reason)) continue;
        for (const std::string& file : files)
            if (const std::optional<ArchivePath> track = split_archive_path(file))
                if (track->archive == in->archive)
                    if (const ArchiveEntry* e = find_entry(entries, track->entry)) covered.insert(e);
    }
    std::vector<std::string> left;
    for (const ArchiveEntry& e : entries)
        if (!covered.contains(&e)) left.push_back(e.name);
    if (left.empty()) return {};
    std::string text = "it holds " + left.front();
    if (left.size() > 1) text += " (and " + std::to_string(left.size() - 1) + " more)";
    return text + ", which no output of this run holds";
}

}  // namespace

Status remove_archive_after(const std::string& archive, const std::vector<std::string>& images,
                            const std::vector<std::string>& held, std::string& note) {
    std::size_t missing = 0;
    for (const std::string& image : images)
        if (std::find(held.begin(), held.end(), image) == held.end()) ++missing;
    if (missing != 0) {
        note = archive + " is kept: " + std::to_string(missing) + " of its " + std::to_string(images.size()) +
               " images " + (missing == 1 ? "was" : "were") + " not converted and verified in this run";
        return Status::done();
    }
    // An archive is all that it holds: it goes only when every entry in it
    // is an image this run converted and verified.
    if (const std::string why = entry_keeping(archive, held); !why.empty()) {
        note = archive + " is kept: " + why;
        return Status::done();
    }
    std::vector<std::string> removed;
    const Status status = remove_files(InputFiles{{archive}, {}, {}}, {}, removed);
    if (!removed.empty())
        note = "Removed " + archive + (images.size() == 1 ? " (its image verified in its output)"
                                                          : " (each of its " + std::to_string(images.size()) +
                                                                " images verified in its output)");
    return status;
}

void remove_converted_input(ConversionContext& ctx, const InputFiles& input) {
    std::string output;
    if (Status holds = conversion_holds_input(ctx, output); !holds.ok()) {
        ctx.conclude(holds);
        return;
    }
    // An image of an archive: the archive waits for the rest of its images.
    if (!input.archive.empty()) return;
    std::vector<std::string> removed;
    const Status status = remove_files(input, ctx.claimed_outputs(), removed);
    if (!removed.empty()) ctx.log_line("Removed " + listed(removed) + " (verified in " + output + ")");
    ctx.conclude(status);
}

}  // namespace redisc
