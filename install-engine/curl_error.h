// libcurl's errors as an exception of their own: `what()` is libcurl's text for the failure (its
// detailed error buffer when it filled one, else the general text of the code), and `code()` is
// the CURLcode as an int. Network, TLS and time-out failures of a download reach the caller as
// this type, never as an InstallerFailure.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class CurlError : public std::runtime_error {
public:
    CurlError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

    int code() const { return code_; }

private:
    int code_;
};

}  // namespace engine
