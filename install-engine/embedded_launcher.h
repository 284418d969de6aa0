// Installation of the shortcut program that the installer carries ready-made for one instance
// (Contents/Helpers/Kelvane.app beside the resources folder) into the user's Applications folder,
// under the configured shortcut name, through the same staged replacement as the launcher.
//
// `install` returns normally when no shortcut is configured, when the embedded bundle belongs to
// another instance (after passing the skip message to `warning`), or once the shortcut is
// installed and committed. It throws the configuration's InstallerFailure, the link refusal, the
// property list's read or parse error unchanged, "내장된 바로가기 앱의 설정이 올바르지 않습니다."
// for a malformed embedded bundle, and the replacement's and the copy's errors. Runs on the
// calling thread; `warning` must not throw.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "install-engine/product_configuration.h"

namespace engine::EmbeddedLauncher {

void install(const ProductConfiguration& configuration, const std::filesystem::path& resources,
             const std::filesystem::path& applications, const std::function<void(const std::string&)>& warning);

}  // namespace engine::EmbeddedLauncher
