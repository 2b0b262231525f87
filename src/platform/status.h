// How a command's body ended. Bodies return a Status instead of running the
// failure path themselves; ConversionContext::conclude turns it into the one
// failure path every command shares.
#pragma once

#include <exception>
#include <new>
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

    // For a failure before the command started its work (dax2iso's
    // output): it ends refused, not failed, so nothing the command would
    // have taken at its start is given back.
    Status before_start() && {
        before_start_ = true;
        return std::move(*this);
    }
    bool failed_before_start() const { return before_start_; }

    Kind kind() const { return kind_; }
    bool ok() const { return kind_ == Kind::Done; }
    const std::string& text() const { return text_; }

private:
    Status(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    bool before_start_ = false;
};

// Text of a failed read or write, naming the file and the system's reason.
std::string io_error_text(const File& file);
// A failure to open or create a file (a text that ends with its path) with
// the system's reason after the path: "...game.cso: Permission denied". A
// text ending in a line end keeps it last. Nothing is added without a reason.
std::string with_reason(const std::string& text, const std::string& reason);

// The words for an exception that ended some work: "out of memory", or the
// library's own text.
inline std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace redisc
