// Writes redisc-cli's manual page and bash completion from the tables of
// commands and options, filling the templates' marked lines, so neither can
// name a command or an option the program does not have, or miss one.
//
//   make_cli_docs MANUAL.in COMPLETION.in MANUAL COMPLETION

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/option_table.h"
#include "formats/formats.h"
#include "platform/archive.h"

namespace redisc {
namespace {

// Pointers in table order, so every generated list follows the order of the command table.
std::vector<const CommandEntry*> commands() {
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    std::vector<const CommandEntry*> all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(&table[i]);
    return all;
}

// Dashes as roff prints them in names: "\-\-level".
std::string roff_name(std::string_view text) {
    std::string out;
    // Example: "--level" becomes "\-\-level".
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

std::string manual_commands() {
    std::string text;
    for (const CommandEntry* command : commands())
        text += ".TP\n.B " + std::string(command->name) + "\n" + std::string(command->manual) + "\n";
    return text;
}

std::string manual_options() {
    std::string text;
    for (const OptionEntry& option : option_table()) {
        const std::string long_name = roff_name(option.long_form());
        std::string tag;
        // An inline value is shown in bold with "=". A short name uses .BR, which alternates bold
        // and roman around ", ". A separate value is set in italic, and a plain flag is bold.
        if (option.value_inline)
            tag = ".B " + long_name + "=" + std::string(option.value);
        else if (option.short_name != 0)
            tag = ".BR \\-" + std::string(1, option.short_name) + " \", \" " + long_name +
                  (option.takes_value() ? " \" \" \\fI" + std::string(option.value) + "\\fR" : "");
        else if (option.takes_value())
            tag = ".BI " + long_name + " \" " + std::string(option.value) + "\"";
        else
            tag = ".B " + long_name;
        text += ".TP\n" + tag + "\n" + std::string(option.manual) + "\n";
    }
    return text;
}

// The words an option is typed as: "-l --level", "--progress=json".
std::string option_words(const OptionEntry& option) {
    std::string words = option.short_name != 0 ? "-" + std::string(1, option.short_name) + " " : "";
    words += option.long_form();
    if (option.value_inline) words += "=" + std::string(option.value);
    return words;
}

// _filedir's argument for files of these endings (".iso .tar.gz"): "iso",
// or "'@(iso|gz)'"; empty for any file.
std::string file_pattern(const std::vector<std::string>& endings) {
    std::vector<std::string> last;
    for (const std::string& ending : endings) {
        // Only the part after the last dot counts, and an ending with no dot is taken whole.
        // Example: ".iso .tar.gz .gz" gives "iso" and "gz", so the result is " '@(iso|gz)'".
        const std::string part = ending.substr(ending.rfind('.') + 1);
        if (std::find(last.begin(), last.end(), part) == last.end()) last.push_back(part);
    }
    // The leading space lets callers append the result straight after "_filedir".
    if (last.size() <= 1) return last.empty() ? "" : " " + last.front();
    std::string pattern;
    for (const std::string& part : last) pattern += (pattern.empty() ? "" : "|") + part;
    return " '@(" + pattern + ")'";
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A command's inputs: its extensions, the files its formats open besides
// (a BIN's cue sheet), and archives where it reads the images inside them.
std::vector<std::string> input_endings(const CommandEntry& command) {
    std::vector<std::string> endings;
    for (std::string_view ext : input_extensions(command)) {
        endings.emplace_back(ext);
        const FormatRow* row = format_of_extension(ext);
        // A format's extra files are added only when ext is that row's own extension.
        if (row != nullptr && row->extension == ext)
            for (std::string_view also : row->also_opens) endings.emplace_back(also);
    }
    if (reads_archives(command))
        for (std::string_view ending : archive_endings()) endings.emplace_back(ending);
    return endings;
}

std::string completion_values() {
    std::string text;
    for (const OptionEntry& option : option_table()) {
        // An option that offers nothing gets no case arm in the completion.
        if (option.offer == Offer::Nothing) continue;
        std::string names = option.long_form();
        if (option.short_name != 0) names = "-" + std::string(1, option.short_name) + "|" + names;
        std::string action;
        switch (option.offer) {
            case Offer::Words: action = "COMPREPLY=($(compgen -W \"" + option.offered + "\" -- \"$cur\"))"; break;
            case Offer::Files: action = "_filedir" + file_pattern(split_words(option.offered)); break;
            case Offer::Folders: action = "_filedir -d"; break;
            case Offer::Nothing: break;
        }
        // Each arm returns from the completion function once it has set its reply.
        text += "        " + names + ") " + action + "; return ;;\n";
    }
    return text;
}

std::string all_options() {
    std::string words;
    for (const OptionEntry& option : option_table()) words += (words.empty() ? "" : " ") + option_words(option);
    return words;
}

std::string command_names() {
    std::string words;
    for (const CommandEntry* command : commands()) words += (words.empty() ? "" : " ") + std::string(command->name);
    return words;
}

std::string completion_command_options() {
    std::string text;
    for (const CommandEntry* command : commands()) {
        std::string words;
        for (const OptionEntry& option : option_table())
            if (may_take_option(*command, option.id)) words += (words.empty() ? "" : " ") + option_words(option);
        text += "            " + std::string(command->name) + ") options=\"" + words + "\" ;;\n";
    }
    return text;
}

std::string completion_inputs() {
    std::string text;
    for (const CommandEntry* command : commands()) {
        const std::string action =
            command->takes_input() ? "_filedir" + file_pattern(input_endings(*command)) + " " : "";
        text += "        " + std::string(command->name) + ") " + action + ";;\n";
    }
    return text;
}

// A command named in an option row that the command table lacks would
// leave that option refused everywhere.
bool table_is_whole() {
    // Every row is checked and every problem printed before the result is given, so a single run
    // lists them all.
    bool whole = true;
    for (const OptionEntry& option : option_table()) {
        for (std::string_view name : option.commands)
            if (find_command(name) == nullptr) {
                std::fprintf(stderr, "make_cli_docs: %s names the command '%.*s', which does not exist\n",
                             option.long_form().c_str(), static_cast<int>(name.size()), name.data());
                whole = false;
            }
        if (option.help.empty() || option.manual.empty()) {
            std::fprintf(stderr, "make_cli_docs: %s has no help or manual text\n", option.long_form().c_str());
            whole = false;
        }
    }
    for (const CommandEntry* command : commands())
        if (command->manual.empty()) {
            std::fprintf(stderr, "make_cli_docs: %s has no manual text\n", std::string(command->name).c_str());
            whole = false;
        }
    return whole;
}

// The template with each line that is a marker replaced by its text, and
// "@PROJECT_VERSION@" by the version.
bool fill(const char* from, const char* to, const std::vector<std::pair<std::string, std::string>>& markers) {
    std::ifstream in(from);
    if (!in) {
        std::fprintf(stderr, "make_cli_docs: cannot read %s\n", from);
        return false;
    }
    std::string text;
    for (std::string line; std::getline(in, line);) {
        // A marker is replaced only when it makes up the whole line exactly, with no surrounding
        // spaces.
        const auto marker = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.first == line; });
        if (marker != markers.end()) {
            text += marker->second;
            continue;
        }
        for (std::size_t at; (at = line.find("@PROJECT_VERSION@")) != std::string::npos;)
            line.replace(at, 17, REDISC_VERSION);
        text += line + "\n";
    }
    // The text is built in full before the output is opened. Closing before the test lets a
    // failure while flushing count.
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_cli_docs: cannot write %s\n", to);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace redisc

int main(int argc, char** argv) {
    using namespace redisc;
    // Status 2 for a wrong argument count, as in the program's own usage convention.
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_cli_docs MANUAL.in COMPLETION.in MANUAL COMPLETION\n");
        return 2;
    }
    // The tables are checked before any file is written, so a broken table writes nothing.
    if (!table_is_whole()) return 1;
    // && keeps the completion from being written when the manual could not be written.
    const bool written =
        fill(argv[1], argv[3], {{"@COMMANDS@", manual_commands()}, {"@OPTIONS@", manual_options()}}) &&
        fill(argv[2], argv[4],
             {{"@COMMANDS@", "    local commands=\"" + command_names() + "\"\n"},
              {"@OPTIONS@", "    local options=\"" + all_options() + "\"\n"},
              {"@VALUES@", completion_values()},
              {"@COMMAND_OPTIONS@", completion_command_options()},
              {"@INPUTS@", completion_inputs()}});
    return written ? 0 : 1;
}
