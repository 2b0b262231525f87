// Cue sheets as dumping tools write them: one BIN for the whole disc, or one
// BIN per track (FILE before each TRACK), with INDEX 00 pregaps kept in the
// files and PREGAP/POSTGAP gaps that are not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdrom/disc.h"

namespace redisc::cdrom {

// Reads the cue sheet at `cue_path` into `disc`, each track's file resolved
// against the cue's folder and measured. False with `error` set, naming the
// cue and the line, when the sheet cannot be read or used: a missing file, a
// track that runs past its file or ends inside a frame, a mode we do not
// read, no tracks, a FILE line that names a cue sheet, a file that is no
// cue sheet at all.
bool read_cue(const std::string& cue_path, Disc& disc, std::string& error);

// The paths of the files the sheet's FILE lines name, resolved as read_cue
// resolves them but neither opened nor checked. False with `error` when
// the sheet cannot be read.
bool cue_file_paths(const std::string& cue_path, std::vector<std::string>& paths, std::string& error);

// True when the path ends in ".cue" (any case): cue sheets are text, known
// by their name rather than their bytes.
bool is_cue_name(const std::string& path);

// A bare BIN as a disc: one MODE2/2352 track over the whole file. False with
// `error` (naming the file) when it cannot be read, is empty, or ends inside
// a frame (a cut dump).
bool read_bare_bin(const std::string& bin_path, Disc& disc, std::string& error);

// What an image of a disc's first data track leaves out of its tracks
// (true: a data track), as the log says it: "2 audio tracks are left out of
// the ISO"; nothing for a disc of one track.
std::optional<std::string> tracks_left_out(const std::vector<bool>& data_tracks, std::string_view target);

// The cue sheet of `tracks`, each `file` a name as the sheet writes it: a
// FILE line where the file changes, a pregap in the file as INDEX 00, one
// outside it as PREGAP, and POSTGAP; every line ended by `line_end`.
std::string cue_sheet(const std::vector<Track>& tracks, std::string_view line_end);

}  // namespace redisc::cdrom
