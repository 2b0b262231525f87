#include "commands/batch.h"


#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "cdrom/cue.h"
#include "formats/archive_images.h"
#include "platform/archive.h"
#include "platform/fs_path.h"
#include "platform/native.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {

namespace {
namespace fs = std::filesystem;

bool fits(const fs::path& file, const std::vector<std::string_view>& extensions) {
    const std::string ext = to_lower_ascii(path_text(file.extension()));
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view e) { return to_lower_ascii(e) == ext; });
}

bool hidden(const fs::path& entry) {
    const std::string name = path_text(entry.filename());
    return !name.empty() && name[0] == '.';
}

std::string folder_text(const fs::path& folder) { return with_trailing_separator(path_text(folder)); }

fs::path normal(const fs::path& path) {
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec);
    return (ec ? path : whole).lexically_normal();
}

// A cue sheet stands for its disc: the BINs it names are left out of the
// walk, which would otherwise take each of them as a disc of its own. A
// sheet that cannot be read leaves them in.
void leave_out_named_bins(std::vector<fs::path>& files) {
    std::set<fs::path> named;
    for (const fs::path& file : files) {
        if (!cdrom::is_cue_name(path_text(file))) continue;
        cdrom::Disc disc;
        std::string error;
        if (!cdrom::read_cue(path_text(file), disc, error)) continue;
        for (const cdrom::Track& track : disc.tracks) named.insert(normal(fs_path(track.file)));
    }
    if (named.empty()) return;
    std::erase_if(files, [&](const fs::path& file) {
        return to_lower_ascii(path_text(file.extension())) == ".bin" && named.count(normal(file)) != 0;
    });
}

// What an item reads, whatever its spelling (g.zip/a.iso, ./g.zip/a.iso, a
// link to it): the file's device and inode, and an entry's name in its
// archive. Empty for a name that does not exist (it fails on its own).
std::string identity(const std::string& input) {
    const std::optional<ArchivePath> inside = split_archive_path(input);
    const std::optional<FileId> id = file_id(inside ? inside->archive : input);
    if (!id) return {};
    std::string key = std::to_string(id->volume) + ":" + std::to_string(id->index);
    if (inside) key += "/" + inside->entry;
    return key;
}

std::string extensions_text(const std::vector<std::string_view>& extensions) {
    std::string text;
    for (std::string_view e : extensions) text += (text.empty() ? "" : " ") + std::string(e);
    return text;
}

// The images inside an archive, each an item; `named`: the archive was
// named on the line, so one that holds none is an error too.
void add_archive(const fs::path& archive, const std::vector<std::string_view>& extensions, bool named,
                 const BatchItem& like, const ArchiveRule& rule, BatchPlan& plan) {
    std::vector<std::string> images;
    std::string error;
    if (!archive_images(path_text(archive), extensions, images, error)) {
        plan.errors.push_back(error);
        return;
    }
    if (images.empty() && named)
        plan.errors.push_back(path_text(archive) + " holds no image " + rule.command + " reads (" +
                              extensions_text(extensions) + ")");
    for (std::string& image : images) {
        BatchItem item = like;
        item.input = std::move(image);
        plan.items.push_back(std::move(item));
    }
}

void walk_folder(const fs::path& root, const std::vector<std::string_view>& extensions, bool recursive,
                 const std::optional<std::string>& output_dir, const ArchiveRule& archives, BatchPlan& plan) {
    std::vector<fs::path> files;
    std::error_code ec;
    auto collect = [&](const fs::directory_entry& entry) {
        std::error_code type_ec;
        if (hidden(entry.path()) || is_temporary_output_name(path_text(entry.path().filename()))) return;
        if (!entry.is_regular_file(type_ec)) return;
        if (fits(entry.path(), extensions) || (archives.read && is_archive_name(path_text(entry.path()))))
            files.push_back(entry.path());
    };
    if (recursive) {
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Hidden folders are left out whole.
            if (hidden(it->path())) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            collect(*it);
        }
    } else {
        fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) collect(*it);
    }
    if (ec) {
        plan.errors.push_back(path_text(root) + ": " + ec.message());
        return;
    }
    if (fits(fs_path("sheet.cue"), extensions)) leave_out_named_bins(files);
    std::sort(files.begin(), files.end());
    const std::size_t before = plan.items.size() + plan.errors.size();
    for (const fs::path& file : files) {
        BatchItem item{path_text(file), {}, true};
        if (output_dir) {
            const fs::path mirrored = fs_path(*output_dir) / file.parent_path().lexically_relative(root);
            item.output_folder = folder_text(mirrored.lexically_normal());
        }
        // An archive that holds nothing for the command is passed over, as
        // a file of another kind is.
        if (!fits(file, extensions)) add_archive(file, extensions, false, item, archives, plan);
        else plan.items.push_back(std::move(item));
    }
    if (plan.items.size() + plan.errors.size() == before)
        plan.errors.push_back(path_text(root) + ": no file here fits the command");
}
}  // namespace

InputSplit split_input(const std::string& input) {
    if (const std::optional<ArchivePath> in = split_archive_path(input)) {
        const fs::path archive = fs_path(in->archive);
        return {with_trailing_separator(path_text(archive.parent_path())),
                archive_entry_path(path_text(archive.filename()), in->entry)};
    }
    const fs::path path = fs_path(input);
    return {with_trailing_separator(path_text(path.parent_path())), path_text(path.filename())};
}

BatchPlan plan_batch(const std::vector<std::string>& inputs, const std::vector<std::string_view>& extensions,
                     bool recursive, const std::optional<std::string>& output_dir, const ArchiveRule& archives) {
    BatchPlan plan;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (!input.empty() && fs::is_directory(fs_path(input), ec)) {
            walk_folder(fs_path(input), extensions, recursive, output_dir, archives, plan);
            continue;
        }
        BatchItem item{input, {}, false};
        if (output_dir) item.output_folder = folder_text(fs_path(*output_dir));
        // The archive as it exists (a name that differs in case alone stands for it, as for a file).
        const std::string resolved = is_archive_name(input) ? resolve_existing(input) : input;
        const bool archive = is_archive_name(resolved) && fs::is_regular_file(fs_path(resolved), ec);
        if (!archives.command.empty() && (archive || split_archive_path(input))) {
            if (!archives.read) {
                plan.errors.push_back(archives.command + " does not read images inside archives: extract " +
                                      (archive ? resolved : split_archive_path(input)->archive) + " first");
                continue;
            }
            if (archive) {
                add_archive(fs_path(resolved), extensions, true, item, archives, plan);
                continue;
            }
        }
        plan.items.push_back(std::move(item));
    }
    // One file named twice (g.zip and ./g.zip, a folder and a file in it)
    // is one input: converted once, removed or kept once.
    std::set<std::string> seen;
    std::erase_if(plan.items, [&](const BatchItem& item) {
        const std::string key = identity(item.input);
        return !key.empty() && !seen.insert(key).second;
    });
    return plan;
}

}  // namespace redisc
