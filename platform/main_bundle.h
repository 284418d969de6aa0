// The running program's own application bundle.
//
// A program is in a bundle when its executable (/proc/self/exe) lies in "X.app/Contents/MacOS/";
// the bundle is then "X.app", its resources "X.app/Contents/Resources" and its information property
// list "X.app/Contents/Info.plist". Outside a bundle the result is nullopt. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

struct MainBundle {
    std::filesystem::path bundle;

    std::filesystem::path contents() const { return bundle / "Contents"; }
    std::filesystem::path resources() const { return contents() / "Resources"; }
    std::filesystem::path infoPlist() const { return contents() / "Info.plist"; }
};

std::optional<MainBundle> mainBundle();
// The bundle that holds `executable`, by the rule above.
std::optional<MainBundle> bundleOfExecutable(const std::filesystem::path& executable);

}  // namespace platform
