// The one error type of the installer's own failures: a single Korean message that is also the
// error's description (`what()`).
//
// Where a failure wraps another error, the wrapper appends that error's `what()` to its fixed
// prefix; nothing else of the wrapped error travels on. Errors of the system and of libraries are
// never turned into an InstallerFailure unless a caller says so.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class InstallerFailure : public std::runtime_error {
public:
    explicit InstallerFailure(const std::string& message) : std::runtime_error(message) {}

    std::string message() const { return what(); }
};

}  // namespace engine
