// std::filesystem paths from and to our UTF-8 text. On Windows the C
// runtime's narrow conversions (which path(std::string) and path::string()
// use) are not UTF-8: a Japanese title would come back garbled.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "platform/native.h"
#endif

namespace redisc {

inline std::filesystem::path fs_path(std::string_view utf8) {
#ifdef _WIN32
    return std::filesystem::path(to_wide(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

inline std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return to_utf8(path.native());
#else
    return path.native();
#endif
}

}  // namespace redisc
