// How a command's body ended. Bodies return a Status instead of running the
// failure path themselves; ConversionContext::conclude turns it into the one
// failure path every command shares.
#pragma once

#include <string>
#include <utility>

namespace redisc {

class File;

class [[nodiscard]] Status {
public:
    enum class Kind { Done, Failed, Cancelled };

    // The body reached its own end (completion, or a verdict it reported).
    static Status done() { return Status(Kind::Done, {}); }
    // The text of the failure message box.
    static Status failed(std::string text) { return Status(Kind::Failed, std::move(text)); }
    // "Error reading <path>: <reason>" or "Error writing ...", from the file's sticky error.
    static Status io(const File& file);
    // A dialog or prompt answered Cancel, or the user quit during the command.
    static Status cancelled() { return Status(Kind::Cancelled, {}); }

    Kind kind() const { return kind_; }
    bool ok() const { return kind_ == Kind::Done; }
    const std::string& text() const { return text_; }

private:
    Status(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace redisc
