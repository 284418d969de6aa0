/*
 * Builds the product settings from config.json in three steps that load runs in order: decode
 * reads the keys, applyArguments layers the launch options on top, and validate checks the result,
 * including an instance taken from the arguments. encode writes the keys in decode's order and
 * leaves out absent optional ones. validateInstance also checks identifiers for callers outside
 * this class.
 */
#include "install-engine/product_configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "install-engine/base64.h"
#include "install-engine/installer_failure.h"
#include "install-engine/web_address.h"
#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

constexpr std::string_view supportedBundleName = "Pendrel.app";
constexpr std::string_view supportedBundleId = "dev.tql.quillmere";
// Limits are counted in UTF-8 bytes (std::string::size), not in characters.
constexpr size_t maximumInstanceIdBytes = 200;
constexpr size_t maximumShortcutNameBytes = 184;

std::string readWholeFile(const std::filesystem::path& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw platform::posixError(errno, "open", path);
    }
    return platform::readToEnd(file.get(), path);
}

// A required key: missing, null or of another type throws the JSON library's own error.
std::string requiredString(const nlohmann::json& object, const char* key) {
    // A missing key throws from at; a null or non-string value throws from get.
    return object.at(key).get<std::string>();
}

// An optional key: missing or null is absent; any other type than a string throws.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool isHttpsAddressWithHost(const std::string& text) {
    // The scheme is compared as written; an address without an authority, or with an empty one,
    // or holding a NUL, does not parse at all.
    std::optional<WebAddress> address = WebAddress::parse(text);
    return address && address->scheme() == "https" && !address->host().empty();
}

bool isInstanceScalar(char32_t scalar) {
    // Spaces, slashes and colons are refused; the only punctuation allowed is '.', '-' and '_'.
    return platform::isLetterMarkOrNumber(scalar) || scalar == U'.' || scalar == U'-' || scalar == U'_';
}

bool isValidShortcutName(const std::string& name, const std::string& appBundleName) {
    auto composedName = platform::composed(name);
    auto nameScalars = platform::scalars(name);
    // A name that either conversion rejects is invalid.
    if (!composedName || !nameScalars) {
        return false;
    }
    // The ".app" suffix and the leading dot are checked on the composed form, the length on the
    // raw bytes, and a name that equalIgnoringCaseAndDiacritics matches to appBundleName is
    // refused.
    return composedName->ends_with(".app") && name.size() <= maximumShortcutNameBytes &&
           !composedName->starts_with('.') && name.find('/') == std::string::npos &&
           name.find(':') == std::string::npos &&
           std::none_of(nameScalars->begin(), nameScalars->end(), platform::isControlOrFormat) &&
           !platform::equalIgnoringCaseAndDiacritics(name, appBundleName);
}

}  // namespace

ProductConfiguration ProductConfiguration::load(const std::filesystem::path& resources,
                                                const std::vector<std::string>& arguments) {
    ProductConfiguration configuration = decode(readWholeFile(resources / "config.json"));
    configuration.applyArguments(arguments);
    configuration.validate();
    return configuration;
}

ProductConfiguration ProductConfiguration::decode(const std::string& json) {
    nlohmann::json object = nlohmann::json::parse(json);
    // Keys are read in their declared order, so the first key that fails is the one reported.
    ProductConfiguration configuration;
    configuration.title = requiredString(object, "title");
    configuration.tagline = requiredString(object, "tagline");
    configuration.windowTitle = requiredString(object, "windowTitle");
    configuration.instanceId = optionalString(object, "instanceId");
    configuration.appBundleName = requiredString(object, "appBundleName");
    configuration.appBundleId = requiredString(object, "appBundleId");
    configuration.manifestURL = requiredString(object, "manifestURL");
    configuration.publicKey = requiredString(object, "publicKey");
    configuration.teamId = optionalString(object, "teamId");
    // Required and must be a JSON boolean; a string such as "true" throws.
    configuration.development = object.at("development").get<bool>();
    configuration.launcherBundleName = optionalString(object, "launcherBundleName");
    return configuration;
}

std::string ProductConfiguration::encode() const {
    // ordered_json keeps insertion order, so the output follows decode's key order.
    nlohmann::ordered_json object;
    object["title"] = title;
    object["tagline"] = tagline;
    object["windowTitle"] = windowTitle;
    if (instanceId) {
        object["instanceId"] = *instanceId;
    }
    object["appBundleName"] = appBundleName;
    object["appBundleId"] = appBundleId;
    object["manifestURL"] = manifestURL;
    object["publicKey"] = publicKey;
    if (teamId) {
        object["teamId"] = *teamId;
    }
    object["development"] = development;
    if (launcherBundleName) {
        object["launcherBundleName"] = *launcherBundleName;
    }
    return object.dump();
}

void ProductConfiguration::applyArguments(const std::vector<std::string>& arguments) {
    // The walk collects the result first and commits it at the end, so that a bad argument
    // leaves the configuration as it was.
    std::optional<std::string> instance;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.starts_with("-psn_")) {
            continue;  // The process serial number that the system's launcher may add.
        }
        // With "--instance" as the last argument there is no value, so it falls through to the
        // unsupported-option failure. When the option repeats, the last value wins.
        if (argument == "--instance" && index + 1 < arguments.size()) {
            const std::string& value = arguments[++index];
            validateInstance(value);
            instance = value;
            continue;
        }
        throw InstallerFailure("지원하지 않는 실행 옵션: " + argument);
    }
    if (instance) {
        instanceId = *instance;
        // The instance identifier also replaces the title.
        title = *instance;
    }
}

void ProductConfiguration::validate() const {
    if (!platform::canonicallyEqual(appBundleName, supportedBundleName)) {
        throw InstallerFailure("지원하지 않는 설치 대상입니다.");
    }
    if (!platform::canonicallyEqual(appBundleId, supportedBundleId)) {
        throw InstallerFailure("잘못된 앱 식별자입니다.");
    }
    if (!isHttpsAddressWithHost(manifestURL)) {
        throw InstallerFailure("업데이트 주소는 HTTPS여야 합니다.");
    }
    if (!decodeBase64(publicKey)) {
        throw InstallerFailure("업데이트 공개 키가 올바르지 않습니다.");
    }
    // Only development builds may omit the Team ID.
    if (!development && (!teamId || teamId->empty())) {
        throw InstallerFailure("배포 서명 Team ID가 없습니다.");
    }
    // An empty instanceId from the file is skipped here, whereas an empty value from "--instance"
    // is refused by validateInstance.
    if (instanceId && !instanceId->empty()) {
        validateInstance(*instanceId);
    }
    if (launcherBundleName && !isValidShortcutName(*launcherBundleName, appBundleName)) {
        throw InstallerFailure("잘못된 바로가기 앱 이름입니다.");
    }
}

void ProductConfiguration::validateInstance(const std::string& id) {
    auto idScalars = platform::scalars(id);
    // "." and ".." consist only of allowed scalars, so they are refused explicitly. The limit is
    // in bytes: 67 three-byte Hangul syllables make 201 bytes and are refused.
    if (id.empty() || id == "." || id == ".." || id.size() > maximumInstanceIdBytes || !idScalars ||
        !std::all_of(idScalars->begin(), idScalars->end(), isInstanceScalar)) {
        throw InstallerFailure("잘못된 인스턴스 ID입니다.");
    }
}

}  // namespace engine
