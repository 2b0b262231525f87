// An output that is whole or absent. It is written under a temporary name in
// the folder of its final name and renamed over that name only once its last
// byte is written and it closed without error. Until then an earlier file of
// the final name is untouched; a failed or cancelled run removes the
// temporary file, and a killed run leaves at most that file behind.
//
// The temporary name is ".<final name>.part" (hidden, beside the final name,
// so the rename never crosses a file system). It is locked while in use, so
// two runs never write one output at once; a leftover of a killed run is
// taken over and emptied.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>
#include <string_view>

#include "platform/file.h"

namespace redisc {

// ".game.cso.part" for "dir/game.cso" (`suffix` in place of ".part"). A name
// that would pass the file system's limit of 255 bytes keeps its start and
// its end with a hash of the whole name between them.
std::string temporary_output_path(const std::string& final_path, std::string_view suffix = ".part");
// True for a name our outputs use while unfinished; such files are never inputs.
bool is_temporary_output_name(std::string_view file_name);

// Removes the temporary file of every output not yet committed or discarded,
// for a process that must end at once (a second stop signal). Safe in a
// signal handler: it only reads fixed slots and calls unlink.
void remove_unfinished_outputs() noexcept;

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for reading and writing. Check is_open();
    // on failure error() tells why (the system's words, that the final name
    // is too long, or that another run is writing the same output).
    static OutputFile create(const std::string& final_path);

    bool is_open() const { return file_.is_open(); }
    const std::string& error() const { return error_; }
    // Reads and writes go here; its errors name the final path.
    File& file() { return file_; }
    const std::string& final_path() const { return final_path_; }
    const std::string& temporary_path() const { return temporary_path_; }

    // Closes the file and renames it over the final name. False, with the
    // file's error set, when the close or the rename fails; the temporary
    // file is then removed.
    bool commit();
    // Removes the temporary file (the destructor does this unless committed).
    void discard();

private:
    File file_;
    std::string final_path_;
    std::string temporary_path_;
    std::string error_;
    bool pending_ = false;  // a temporary file exists that commit or discard must settle
    int slot_ = -1;         // where remove_unfinished_outputs finds the temporary name
};

// Commits outputs that belong together (a BIN and its CUE, an IML and its
// system area file): every one is closed first, and only when all closed
// without error are they renamed, in the order given. When a rename fails,
// the new files already in place are taken back and the earlier files of
// their names put back. Returns the first output that failed, or nullptr.
OutputFile* commit_together(const std::vector<OutputFile*>& outputs);
inline OutputFile* commit_together(std::initializer_list<OutputFile*> outputs) {
    return commit_together(std::vector<OutputFile*>(outputs));
}

}  // namespace redisc
