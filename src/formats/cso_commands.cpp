// iso2cso and iso2zso (an ISO into 2048-byte blocks, deflated or LZ4
// compressed), cso2iso and zso2iso (any CSO or ZSO back to its ISO): rows
// over convert's path in their own dialect.
#include "formats/compress_commands.h"
#include "formats/convert.h"

namespace redisc {

namespace {

using Kind = ReadError::Kind;

// ---------------------------------------------------------------------------
// ISO to CSO or ZSO

const Dialect kPack{
    .opening = Opening::Iso,
    .open_failed = "Code 1001e - Error Opening {path}",
    .size_failed = "Code 1003-Can't get file siz {path}\n",
    .too_large = "Error: {path} is too large for a CSO file",
    .create_failed = "Code 10010g - Error create {output}",
    .memory = "Code 1004-Can't allocate memory {path}\n",
    .codec_refused = "Code 1005-deflateInit{message}\n",
    .codec_memory = "Code 1004-Can't allocate memory {path}\n",
    .codec_unended = "Code 1010-deflateEnd : {message}\n",
    .unit_failed = {.other = "Code 1007-block {j} : read error\n"},
    .pack_failed = "Code 1008-block {j}:{word} : {message}[{code}]\n",
    // BYTES: the size of the file made.
    .done_bytes = DoneBytes::Written,
    .start = {{Say::BytesPane, "{units} Frames"}, {Say::FilePane, "{output_name}"}, {Say::Bar}, {Say::Begin},
              {Say::BlockPanesLater}},
    .turn = {{Say::BlockPanesShow}, {Say::BarStep}, {Say::Pump}, {Say::Pump}, {Say::ReadFailed}, {Say::PackFailed},
             {Say::PumpIfRaw}, {Say::Append}, {Say::Pump}, {Say::Pump}},
    .end = {{Say::Finish}, {Say::Pump}, {Say::BlockPanesEnd}},
    .done = {{Say::BarFill}, {Say::DoneBlock}},
};

// The consoles' loaders take PS2 CD and DVD images ("PLAYSTATION") and PSP
// images ("PSP GAME").
bool ps2_or_psp(const char* id) { return psp_image(id) || ps2_image(id); }

// iso2cso takes ISO input only and writes CSO, using kPack's texts. Only an image whose
// application id psp_image accepts goes through. Any other is refused with the refusal text and
// its name, and for a PS2 game's image kPs2FormatsHint follows. The word "deflate" fills {word} in
// kPack's pack_failed text. With no prefix, the output's default name gets none.
const ConvertRoute kIso2Cso{.from = ImageFormat::Iso,
                            .to = ImageFormat::Cso,
                            .working = "Compression ISO2CSO, please Wait",
                            .done = "Compression iso2cso Done !",
                            .dialect = &kPack,
                            .accepts = psp_image,
                            .refusal = "Code 50 PSP - invalid PSP iso  file header  ",
                            .ps2_hint = kPs2FormatsHint,
                            .word = "deflate"};
// iso2zso uses the same dialect and ISO input as iso2cso, but writes ZSO. ps2_or_psp also takes
// PS2 images, so a PS2 game's image is never refused here, and the row needs no ps2_hint. Only
// images that are neither PS2 nor PSP get the refusal.
const ConvertRoute kIso2Zso{.from = ImageFormat::Iso,
                            .to = ImageFormat::Zso,
                            .working = "Compression ISO2ZSO, please Wait",
                            .done = "Compression iso2zso Done !",
                            .dialect = &kPack,
                            .accepts = ps2_or_psp,
                            .refusal = "Code 50 PS2/PSP - invalid PS2 or PSP iso  file header  ",
                            .word = "lz4"};

// ---------------------------------------------------------------------------
// CSO or ZSO to ISO

// A refused block: its own text, then the block and the file it lies in.
const std::string kInBlock = "\nBlock {unit} of {path}\n";

// kUnpack opens any image but keeps only CSO and ZSO, so cso2iso and zso2iso each read both. A
// refused header picks its text by ReadError kind: a short header shares the open failure's text,
// and unlisted kinds fall to the other text. {word} is the route's word. kInBlock is defined above
// in this file, so it is built before these concatenations read it. In the turn, each ReadFailed
// filtered by kinds reports only those kinds at its own step. The last, unfiltered one, inside
// IfPacked..EndIf, takes any kind.
const Dialect kUnpack{
    .opening = Opening::Image,
    .takes = {ImageFormat::Cso, ImageFormat::Zso},
    .open_failed = "Code 11010e - Error Opening {path}",
    .refused = {.by_kind = {{kinds(Kind::ShortHeader), "Code 11010e - Error Opening {path}"},
                            {kinds(Kind::BadMagic), "Code 11011 - {word} file format error {path}"},
                            {kinds(Kind::BadField, Kind::UnknownVersion),
                             "Code 11011 - {word} file format error {path}{: text}"},
                            {kinds(Kind::OutOfMemory), "Code 1104-Can't allocate memory {path}\n"}},
                .other = "Code 1105-file read error {path}\n"},
    .create_failed = "Code 11010g - Error create {output}",
    .codec_refused = "Code 1106-deflateInit{message}\n",
    .unit_failed = {.by_kind = {{kinds(Kind::StoredLength),
                                 "Code 1107-block {unit} : corrupt index, stored length {sign}{value} out of range" + kInBlock},
                                {kinds(Kind::PastEnd), "Code 1107-block {unit} : read error" + kInBlock},
                                {kinds(Kind::Damaged), "Code 1108-{engine} : {text}" + kInBlock},
                                {kinds(Kind::Unended),
                                 "Code 1108-{engine} : block {unit} does not end within the block size" + kInBlock}},
                    .other = "Code 1109-block {unit} : block size error {value} != {expected}" + kInBlock},
    // BYTES: the size of the image restored.
    .done_bytes = DoneBytes::InputSize,
    .start = {{Say::BytesPane, "{units} Blocks"}, {Say::FilePane, "{output_name}"}, {Say::Bar}, {Say::Pump},
              {Say::Pump}, {Say::Pump}, {Say::BlockPanes}, {Say::Begin}},
    .turn = {{Say::Pump}, {Say::BlockPanesShow}, {Say::BarStep}, {Say::Pump},
             {Say::ReadFailed, "", kinds(Kind::StoredLength)}, {Say::Pump}, {Say::Pump},
             {Say::ReadFailed, "", kinds(Kind::Io, Kind::Shrunk, Kind::PastEnd)}, {Say::IfPacked},
             {Say::ReadFailed, "", kinds(Kind::Damaged, Kind::Unended)}, {Say::Pump}, {Say::ReadFailed}, {Say::Pump},
             {Say::EndIf}, {Say::Append}, {Say::Pump}},
    .end = {{Say::Finish}, {Say::BlockPanesEnd}, {Say::Pump}},
    .done = {{Say::BarFill}, {Say::DoneBlock}},
};

// cso2iso takes a ZSO too, and zso2iso a CSO: the words are the command's.
const ConvertRoute kCso2Iso{.to = ImageFormat::Iso,
                            .working = "DeCompression CSO2ISO, please Wait",
                            .done = "ciso decompress cso2iso Done !",
                            .prefix = "new-",
                            .dialect = &kUnpack,
                            .word = "ciso"};
// zso2iso differs from cso2iso only in its texts and word. With no from, the input is held to
// kUnpack's takes, CSO or ZSO, and the "new-" prefix goes on the output's default name.
const ConvertRoute kZso2Iso{.to = ImageFormat::Iso,
                            .working = "DeCompression ZSO2ISO, please Wait",
                            .done = "ziso decompress zso2iso Done !",
                            .prefix = "new-",
                            .dialect = &kUnpack,
                            .word = "ziso"};

}  // namespace

// Each command is convert_route over its row. The row decides which images pass, and its dialect
// decides every text.
void iso2cso(ConversionContext& ctx) { convert_route(ctx, kIso2Cso); }
void iso2zso(ConversionContext& ctx) { convert_route(ctx, kIso2Zso); }
// This reaches the same path as zso2iso; only the row's texts and word differ.
void cso2iso(ConversionContext& ctx) { convert_route(ctx, kCso2Iso); }
void zso2iso(ConversionContext& ctx) { convert_route(ctx, kZso2Iso); }

}  // namespace redisc
