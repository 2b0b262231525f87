#include "formats/archive_images.h"

#include <algorithm>
#include <set>

#include "cdrom/cue.h"
#include "formats/formats.h"
#include "platform/archive.h"
#include "platform/path.h"

namespace redisc {

namespace {

bool listed(const std::vector<std::string_view>& extensions, std::string_view ext) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view e) { return to_lower_ascii(e) == ext; });
}

// An entry the command reads as an image: a format's own extension, or one
// the format also opens (a cue sheet, read as a BIN), where the command
// takes the format's.
bool is_image_for(const std::string& name, const std::vector<std::string_view>& extensions) {
    const std::string ext = to_lower_ascii(split_path(name).ext);
    const FormatRow* row = format_of_extension(ext);
    if (row == nullptr) return false;
    return listed(extensions, ext) || (ext != row->extension && listed(extensions, row->extension));
}

}  // namespace

bool archive_images(const std::string& archive, const std::vector<std::string_view>& extensions,
                    std::vector<std::string>& images, std::string& error) {
    images.clear();
    std::vector<ArchiveEntry> entries;
    std::string reason;
    if (!list_archive(archive, entries, reason)) {
        error = "Error reading " + archive + ": " + reason;
        return false;
    }
    std::vector<std::string> found;
    for (const ArchiveEntry& e : entries)
        if (is_image_for(e.name, extensions)) found.push_back(archive_entry_path(archive, e.name));
    // The tracks of the cue sheets found: their BINs are read through them.
    // Names are compared as the entries are looked up, without regard to case.
    std::set<std::string> tracks;
    for (const std::string& image : found) {
        if (!cdrom::is_cue_name(image)) continue;
        std::vector<std::string> files;
        // A sheet that cannot be read is refused with its line when its turn comes.
        if (!cdrom::cue_file_paths(image, files, reason)) continue;
        for (const std::string& file : files)
            if (const std::optional<ArchivePath> in = split_archive_path(file))
                tracks.insert(to_lower_ascii(archive_entry_path(in->archive, in->entry)));
    }
    for (const std::string& image : found)
        if (!tracks.contains(to_lower_ascii(image))) images.push_back(image);
    std::sort(images.begin(), images.end());
    images.erase(std::unique(images.begin(), images.end()), images.end());
    return true;
}

}  // namespace redisc
