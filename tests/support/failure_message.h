// The message of the InstallerFailure that `action` throws, or "(no failure)" when it returns.
// Any other exception passes through, so a test asserting on the message also catches a failure
// of the wrong type.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

std::string failureMessage(const std::function<void()>& action);

}  // namespace testsupport
