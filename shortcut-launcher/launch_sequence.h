// What the shortcut program does: read its instance identifier from its own bundle, make sure the
// installed launcher is there, and open it as a new instance for that identifier.
//
// `launch` blocks until the opener returns. It throws LaunchFailure with a fixed message when the
// identifier or the launcher is missing, and passes the opener's error through unchanged. Free of
// any user interface, so it runs on whatever thread calls it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/main_bundle.h"

namespace shortcut {

class LaunchFailure : public std::runtime_error {
public:
    explicit LaunchFailure(const std::string& message) : std::runtime_error(message) {}
};

// Opens the application bundle at the path as a new, activated instance with the arguments;
// throws when it cannot.
using Opener = std::function<void(const std::filesystem::path&, const std::vector<std::string>&)>;

struct LaunchEnvironment {
    std::optional<platform::MainBundle> bundle;  // the program's own bundle, if it runs from one
    std::filesystem::path home;                  // the user's home directory
    Opener open;
};

// The launcher's fixed place under the home directory.
std::filesystem::path launcherPath(const std::filesystem::path& home);

void launch(const LaunchEnvironment& environment);

}  // namespace shortcut
