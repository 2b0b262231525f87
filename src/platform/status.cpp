/*
 * Builds the failure texts a Status carries from files and system reasons.
 */
#include "platform/status.h"

#include "platform/file.h"

namespace redisc {

std::string io_error_text(const File& file) {
    return std::string(file.failed_reading() ? "Error reading " : "Error writing ") + file.path() + ": " +
           file.error();
}

Status Status::io(const File& file) { return failed(io_error_text(file)); }

std::string with_reason(const std::string& text, const std::string& reason) {
    if (reason.empty()) return text;
    // The reason goes before any trailing line ends: "Error\n" with "denied" becomes "Error:
    // denied\n".
    const std::size_t end = text.find_last_not_of('\n') + 1;
    return text.substr(0, end) + ": " + reason + text.substr(end);
}

}  // namespace redisc
