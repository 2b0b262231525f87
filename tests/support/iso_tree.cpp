// The isoinfo listing's parser: std::regex, compiled once for every test
// program that lists an image.
#include "support/iso_tree.h"

#include <regex>

namespace redisc::test {

std::vector<ListedFile> isoinfo_files(const fs::path& image, const fs::path& scratch) {
    const fs::path out = scratch / "isoinfo.txt";
    // isoinfo's output goes to a file in `scratch` and is read back whole before parsing.
    run("isoinfo -l -i '" + image.string() + "' > '" + out.string() + "'");
    std::istringstream in(read_text(out));
    std::vector<ListedFile> files;
    std::string dir, line;
    const std::regex heading(R"(^Directory listing of (.*)$)");
    // Groups: 1 the first character of the mode column, 2 the size, 3 the first number in the
    // brackets (the extent), 4 the name with trailing blanks trimmed.
    const std::regex entry(R"(^(.)\S*\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, heading)) {
            dir = m[1].str();
            // Slashes become backslashes, so paths read as "\DATA\MOVIE.PSS".
            std::replace(dir.begin(), dir.end(), '/', '\\');
        } else if (std::regex_match(line, m, entry) && m[1].str() == "-") {
            std::string name = m[4].str();
            // Drops a two-character version suffix such as ";1".
            if (name.size() >= 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
            // ListedFile takes the path, then the extent, then the size, so group 3 comes before
            // group 2.
            files.push_back({dir + name, static_cast<std::uint32_t>(std::stoul(m[3].str())),
                             static_cast<std::uint32_t>(std::stoul(m[2].str()))});
        }
    }
    return files;
}

}  // namespace redisc::test
