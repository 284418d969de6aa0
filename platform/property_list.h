// Property lists (XML or binary) as the installer reads them: a top-level dictionary whose string
// values are looked up by key.
//
// `read` throws std::system_error when the file cannot be read and PropertyListError (libplist's
// verdict) when the bytes are no property list. A value that is present but not a string is
// reported as such, so that callers can tell "missing" from "of another type". Keys and strings
// keep their full length: a binary property list may hold a NUL inside a string, and that NUL and
// what follows it stay part of the value, so a caller that needs a C string must refuse such a
// value rather than pass it on. Immutable after construction; safe to read from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PropertyList {
public:
    enum class Kind { missing, string, other };

    static PropertyList read(const std::filesystem::path& path);
    static PropertyList parse(std::string_view bytes);

    // True when the top level is a dictionary.
    bool isDictionary() const;
    // What the top-level dictionary holds under `key` (missing when the top level is no dictionary).
    Kind kind(const std::string& key) const;
    // The string under `key`; nullopt when missing or not a string.
    std::optional<std::string> string(const std::string& key) const;

private:
    PropertyList() = default;
    bool dictionary_ = false;
    // The top-level dictionary: each key's string value, or nullopt for a value of another type.
    std::map<std::string, std::optional<std::string>> entries_;
};

}  // namespace platform
