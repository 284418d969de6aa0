#include "shortcut-launcher/launch_sequence.h"

#include "platform/property_list.h"

namespace shortcut {

namespace {

// Any problem reading the identifier (no bundle, no readable property list, no such key, another
// type, an empty string) means the same to the user: this shortcut was not set up for an instance.
// So does a string holding a NUL: no argument can carry it, and the text before it is not the
// identifier that the bundle names.
std::string instanceIdentifier(const std::optional<platform::MainBundle>& bundle) {
    std::optional<std::string> identifier;
    if (bundle) {
        try {
            identifier = platform::PropertyList::read(bundle->infoPlist()).string("QuillmereInstanceID");
        } catch (const std::exception&) {
            identifier.reset();
        }
    }
    if (!identifier || identifier->empty() || identifier->find('\0') != std::string::npos) {
        throw LaunchFailure("QuillmereInstanceID가 설정되지 않았습니다.");
    }
    return *identifier;
}

}  // namespace

std::filesystem::path launcherPath(const std::filesystem::path& home) {
    return home / "Applications" / "Pendrel.app";
}

void launch(const LaunchEnvironment& environment) {
    std::string identifier = instanceIdentifier(environment.bundle);
    std::filesystem::path launcher = launcherPath(environment.home);
    // Follows a link on purpose: a link to an installed bundle counts as the launcher.
    std::error_code error;
    if (environment.home.empty() || !std::filesystem::exists(launcher, error)) {
        throw LaunchFailure("필수 파일이 누락되어 있습니다. 런처를 재설치 해주세요.");
    }
    environment.open(launcher, {"--instance", identifier});
}

}  // namespace shortcut
