#include "platform/posix_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Linux numbers its POSIX error codes densely from 1 to EHWPOISON; anything outside that range
// is no error the system can describe.
int knownOrEio(int code) {
    return code > 0 && code <= EHWPOISON ? code : EIO;
}

}  // namespace

std::string errnoText(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return ::strerror_r(code, buffer, sizeof buffer);
}

std::system_error posixError(int code) {
    code = knownOrEio(code);
    // The generic category's message() is strerror's text; constructing without a what-argument
    // keeps what() equal to it.
    return std::system_error(std::error_code(code, std::generic_category()));
}

std::system_error posixError(int code, std::string_view operation, const std::filesystem::path& path) {
    code = knownOrEio(code);
    std::string context(operation);
    context += ' ';
    context += path.string();
    return std::system_error(std::error_code(code, std::generic_category()), context);
}

}  // namespace platform
