// The installer's one configuration: read from "config.json" in the installer's resources,
// adjusted by the command line and validated against a fixed, ordered list of rules.
//
// A plain value, copied wherever it is handed on; no shared state, so each thread reads its own
// copy. `load` returns only a configuration that passed `validate()`. Rule failures and
// command-line errors throw InstallerFailure with their fixed messages. An unreadable
// "config.json" throws std::system_error (the errno, with the operation and path), and text that
// is not JSON or does not match the key table throws the JSON library's own exception
// (nlohmann::json::exception); neither is wrapped. Strings are compared exactly, with
// canonically equivalent Unicode forms counting as equal; lengths are UTF-8 bytes as stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct ProductConfiguration {
    std::string title;
    std::string tagline;
    std::string windowTitle;
    std::optional<std::string> instanceId;
    std::string appBundleName;
    std::string appBundleId;
    std::string manifestURL;
    std::string publicKey;
    std::optional<std::string> teamId;
    bool development = false;
    std::optional<std::string> launcherBundleName;

    // Reads `resources`/config.json, applies `arguments` (the command line without the program
    // path) and validates the result.
    static ProductConfiguration load(const std::filesystem::path& resources,
                                     const std::vector<std::string>& arguments);
    // Decodes the JSON text of "config.json" (no command line, no validation). Keys are read in
    // the order of the fields and the first missing, null (when required) or mistyped one throws.
    static ProductConfiguration decode(const std::string& json);
    // The JSON text of the configuration; optional keys only when present.
    std::string encode() const;

    // Walks the command line: "-psn_…" skipped, "--instance VALUE" sets instanceId and title (the
    // last one wins), anything else throws "지원하지 않는 실행 옵션: ARGUMENT". On a failure the
    // configuration is left as it was.
    void applyArguments(const std::vector<std::string>& arguments);
    // Throws the InstallerFailure of the first rule that fails; changes nothing.
    void validate() const;
    // Throws InstallerFailure "잘못된 인스턴스 ID입니다." unless `id` is a valid instance identifier.
    static void validateInstance(const std::string& id);

    friend bool operator==(const ProductConfiguration&, const ProductConfiguration&) = default;
};

}  // namespace engine
