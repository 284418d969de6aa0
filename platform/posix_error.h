// errno becomes an exception here, in one place.
//
// A POSIX error is a `std::system_error` in the generic category whose `what()` is exactly the
// system's text for the errno (strerror), with nothing added: callers that wrap it append that
// text to their own message. Where no message is fixed for a failure, `posixError(code, operation,
// path)` names the operation and the path before the system's text.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// The error for `code`; an errno that is no known POSIX error code becomes EIO.
std::system_error posixError(int code);
// The same error, with "operation path: " before the system's text.
std::system_error posixError(int code, std::string_view operation, const std::filesystem::path& path);

// The system's text for an errno (strerror), thread-safe.
std::string errnoText(int code);

}  // namespace platform
