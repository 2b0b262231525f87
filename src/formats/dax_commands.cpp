// iso2dax (a PSP image into 8192-byte frames, zlib streams but for its NC
// areas) and dax2iso (any DAX back to its ISO): rows over convert's path in
// their own dialect.
#include <string>

#include "formats/compress_commands.h"
#include "compress/dax.h"
#include "formats/convert.h"

namespace redisc {

namespace {

using Kind = ReadError::Kind;

// ---------------------------------------------------------------------------
// ISO to DAX

const Dialect kIso2DaxDialect{
    .opening = Opening::Iso,
    .logs = true,
    .nc_option = true,
    .bar_whole_units = true,
    .open_failed = "Code 9101e - Error Opening {path}",
    .create_failed = "Code 903o-Cannot create output file {output}\n",
    .seek = "I/O error setting file pointer.\n",
    .codec_refused = "Memory error while compressing.",
    .unit_failed = {.other = "Error reading {path}: unexpected end of file"},
    .pack_failed = "Memory error while compressing.",
    .pack_no_room = "Not enough memory in compressed buffer!\n",
    .done_file = "{output}",
    .start = {{Say::BytesPane, "{total} Frames"}, {Say::FilePane, "{input_name}"}, {Say::Bar},
              {Say::Log, "N of frames: {units}"}, {Say::Begin, "Compressing...  "}},
    // NC frames move the PERCENT pane and the bar like the others.
    .turn = {{Say::ReadFailed}, {Say::PackFailed}, {Say::Append}, {Say::PercentNext}, {Say::BarStep}, {Say::Pump}},
    .end = {{Say::BarStepIfWhole}, {Say::Log, "Total frames written: {units}"}, {Say::Log, "Writing tables..."},
            {Say::Finish}, {Say::Log, "Table size: {index_bytes}+{sizes_bytes}={tables_bytes}"}, {Say::Log, "Finished."},
            {Say::Log, "Report: {kib_in} KB -> {kib_out} KB ({ratio}%)"}},
    .done = {{Say::BarFill}, {Say::DoneBlock}},
};

// iso2dax takes ISO input and writes DAX, for PSP images only, with kPs2FormatsHint after the
// refusal of a PS2 game's image. Its dialect logs frame counts, table sizes and a size report
// along the way. There is no word because none of kIso2DaxDialect's texts names {word}, and no
// prefix, so the default output name gets none.
const ConvertRoute kIso2Dax{.from = ImageFormat::Iso,
                            .to = ImageFormat::Dax,
                            .working = "Compression ISO2DAX, please Wait",
                            .done = "Compression iso2dax Done !",
                            .dialect = &kIso2DaxDialect,
                            .accepts = psp_image,
                            .refusal = "Code 50 PSP - invalid PSP iso  file header  ",
                            .ps2_hint = kPs2FormatsHint};

// ---------------------------------------------------------------------------
// DAX to ISO

const std::string kCorrupt = "Input seems to be corrupted.\nFrame {unit} of {path}";
// This line opens the codec's refusal and every frame-decoding failure's text. So a damaged frame,
// an unended frame or a size mismatch reads like the codec failing, followed by the frame and the
// file.
const std::string kUndecoded = "Error while decompressing (corrupt input?)\n";

// Once opened, only a DAX is kept. A short header and a bad magic share one text, and a bad field
// adds the reader's {text}. The frame bounds in the StoredLength and Unended texts are
// dax::kMaxStoredSize and dax::kFrameSize, written in decimal during static initialisation.
// kCorrupt and kUndecoded are defined above in this file, so they are built before these
// concatenations use them. The done steps put the output's name in the FILE pane and {input_size}
// in the BYTES pane and the closing report.
const Dialect kDax2IsoDialect{
    .opening = Opening::Image,
    .takes = {ImageFormat::Dax},
    .logs = true,
    .nc_option = true,
    .early_output = true,
    .open_failed = "Code 1003- Cannot open input file {path}\n",
    .refused = {.by_kind = {{kinds(Kind::ShortHeader, Kind::BadMagic), "Input is not a valid DAX file.\n"},
                            {kinds(Kind::UnknownVersion), "The version of the file is greater than supported.\n"},
                            {kinds(Kind::BadField), "Corrupted input file.\n{text}.\n"}},
                .other = "Corrupted input file.\n"},
    .create_failed = "Code 1003o-Cannot create output file {output}\n",
    .codec_refused = kUndecoded,
    .unit_failed = {.by_kind = {{kinds(Kind::StoredLength), kCorrupt + " claims {value} stored bytes, more than " +
                                                                std::to_string(dax::kMaxStoredSize) + ".\n"},
                                {kinds(Kind::PastEnd), kCorrupt + " lies past the end of the file.\n"},
                                {kinds(Kind::Damaged), kUndecoded + "Frame {unit} of {path} is damaged: {text}.\n"},
                                {kinds(Kind::Unended), kUndecoded + "Frame {unit} of {path} does not end within " +
                                                           std::to_string(dax::kFrameSize) + " bytes.\n"}},
                    .other = kUndecoded + "Frame {unit} of {path} decodes to {value} bytes, not {expected}.\n"},
    // The FILE pane: the image without "new-".
    .start = {{Say::Log, "N of frames: {units}"}, {Say::BytesPane, "{units} Frames"},
              {Say::FilePane, "{input_title}.iso"}, {Say::Bar}, {Say::Log, "Decompressing..."}, {Say::Begin}},
    // NC frames move neither the PERCENT pane nor the bar.
    .turn = {{Say::Pump}, {Say::ReadFailed, "", kinds(Kind::StoredLength)}, {Say::Pump},
             {Say::ReadFailed, "", kinds(Kind::Io, Kind::Shrunk, Kind::PastEnd)}, {Say::IfPacked}, {Say::PercentAt},
             {Say::BarStep}, {Say::ReadFailed}, {Say::EndIf}, {Say::Append}},
    .end = {{Say::Pump}, {Say::Finish}, {Say::BarFill}, {Say::PercentPane, "100%"}},
    .done = {{Say::StatusPane}, {Say::Done}, {Say::FilePane, "{output}"}, {Say::BytesPane, "{input_size} bytes"},
             {Say::Log, "Finished."}, {Say::Log, "Report: {input_size} bytes"}, {Say::End}},
};

// dax2iso takes DAX input (from and the dialect's takes agree) and writes ISO. There is no
// accepts, so any DAX passes whatever its application id. Its default output name takes "new-".
const ConvertRoute kDax2Iso{.from = ImageFormat::Dax,
                            .to = ImageFormat::Iso,
                            .working = "Decompressing DAX2ISO, please Wait",
                            .done = "Decompression dax2iso Done !",
                            .prefix = "new-",
                            .dialect = &kDax2IsoDialect};

}  // namespace

// Both commands run convert's path over their own row. Everything they show comes from the row and
// its dialect.
void iso2dax(ConversionContext& ctx) { convert_route(ctx, kIso2Dax); }
void dax2iso(ConversionContext& ctx) { convert_route(ctx, kDax2Iso); }

}  // namespace redisc
