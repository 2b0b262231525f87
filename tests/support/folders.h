// What a folder holds, for the tests and the fuzz targets alike (free of gtest).
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace redisc::test {

// The names in `folder` (not in its subfolders).
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace redisc::test
