// The installer's one configuration: read from "config.json" in the installer's resources,
// adjusted by the command line and validated against a fixed, ordered list of rules.
//
// A plain value, copied wherever it is handed on. `load` returns only a configuration that passed
// `validate()`. Rule failures and command-line errors throw InstallerFailure with their fixed
// messages; an unreadable file throws the file error and malformed JSON throws the JSON library's
// error, both unchanged.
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
    // Decodes the JSON text of "config.json" (no command line, no validation).
    static ProductConfiguration decode(const std::string& json);
    // The JSON text of the configuration; optional keys only when present.
    std::string encode() const;

    // Walks the command line: "-psn_…" skipped, "--instance VALUE" sets instanceId and title.
    void applyArguments(const std::vector<std::string>& arguments);
    // Throws the InstallerFailure of the first rule that fails; changes nothing.
    void validate() const;
    // Throws InstallerFailure "잘못된 인스턴스 ID입니다." unless `id` is a valid instance identifier.
    static void validateInstance(const std::string& id);

    friend bool operator==(const ProductConfiguration&, const ProductConfiguration&) = default;
};

}  // namespace engine
