// info over a fuzzed file of any format: the reader is picked by the magic
// the fuzzer writes (CISO, ZISO, DAX, a BIN's sync pattern, an ISO volume
// descriptor), and text that opens like an IML is given an IML's name, with
// the small extracted game tree of the harness beside it. The report
// names the file, says what format it read or why it could not, and a
// damaged image is reported as damage with the file's name, never as a bare
// code. The command writes nothing: the input keeps its bytes and no file
// appears beside it. The JSON form is valid JSON with the same fields, even
// where the image's texts are not UTF-8.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "inspect/image_info.h"
#include "inspect/inspect.h"

using namespace redisc;

namespace {

std::string contents(const std::string& name) {
    std::ifstream in(fuzz::folder() + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::make_game_tree();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = text.rfind("[SYS]", 0) == 0 ? "game.iml" : "game.img";
    fuzz::write_input(name, data, size);
    const std::set<std::string> before = fuzz::entries();

    const std::string path = fuzz::folder() + name;
    const InfoReport report = inspect_image(path, "", [] { return true; });
    fuzz::expect(!report.cancelled, "cancelled though nobody asked");
    fuzz::expect(report.fields.contains("file") && report.fields["file"] == path, "the report does not name the file");
    if (report.error) {
        fuzz::expect(report.error->find(path) != std::string::npos, "a read error that does not name the file");
    } else {
        fuzz::expect(report.fields.contains("format") && report.fields["format"].is_string() &&
                         !report.fields["format"].get<std::string>().empty(),
                     "a report without a format");
    }
    if (report.damage) {
        fuzz::expect(report.damage->find(path) != std::string::npos, "damage reported without the file's name");
        fuzz::expect(report.damage->rfind("Code ", 0) != 0, "damage reported as a bare code");
        fuzz::expect(report.fields.contains("damage") && report.fields["damage"] == *report.damage,
                     "the damage field is not the damage reported");
    }
    for (const auto& [field, value] : report.fields.items()) field_line(field, value);

    // The command, as each front end runs it, in both forms.
    for (const bool json : {false, true}) {
        fuzz::Run r = fuzz::run(redisc::info, name, [json](RecordingView& view) { view.json = json; });
        fuzz::expect(r.outcome != Outcome::Cancelled, "info cancelled though nobody asked");
        fuzz::expect((r.outcome == Outcome::Completed) == (!report.error && !report.damage),
                     "the command's ending is not the report's");
        if (json && !report.error) {
            bool parsed = false;
            for (const std::string& line : r.view.log)
                if (!line.empty() && line.front() == '{') {
                    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line, nullptr, false);
                    fuzz::expect(!object.is_discarded() && line == json_text(report.fields),
                                 "the JSON line is not the report's fields");
                    parsed = true;
                }
            fuzz::expect(parsed, "no JSON object for a file that was read");
        }
    }
    fuzz::expect(fuzz::size_of(name) == static_cast<std::int64_t>(size) && contents(name) == text,
                 "info changed its input");
    fuzz::expect(fuzz::entries() == before, "info left a file beside its input");
    fuzz::clear_but_game_tree();
    return 0;
}
