// Decides whether a freshly unpacked launcher bundle may replace the installed one.
//
// `validate` checks, in this order, and stops at the first failure: the bundle's
// Contents/Info.plist against the configuration and the release version; the minimum system
// version it declares against the running system; that the main executable and the backend
// (Contents/Resources/backend/quillmere-back) are executable files holding arm64 code; the strict
// code-signature check; and, unless the configuration is marked for development, the Team ID, the
// designated-requirement check and the system's assessment. The signing tools are
// /usr/bin/codesign and /usr/sbin/spctl under the system root, each run through Command with a
// limit of 120 seconds and the attempt's cancellation. Nothing on disk is changed.
//
// Errors: the property-list reader's and the file system's errors unchanged; InstallerFailure
// with the fixed messages; the tools' errors as Command makes them (unchanged, but for the
// requirement check, whose failure becomes one composed message); CancellationError when the
// cancellation is set before an executable is read, while a tool runs, or when the requirement
// check has failed. Blocks the calling thread while a tool runs; stateless.
//
// `containsArm64` takes the first bytes of a file (at most 8192 are needed) and tells whether
// they begin a Mach-O image, thin or fat, that holds code for the arm64 CPU type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "install-engine/cancellation.h"
#include "install-engine/product_configuration.h"

namespace engine::BundleValidation {

void validate(const std::filesystem::path& bundle, const ProductConfiguration& configuration,
              const std::string& version, const Cancellation& cancellation);

bool containsArm64(std::span<const std::uint8_t> probe);

}  // namespace engine::BundleValidation
