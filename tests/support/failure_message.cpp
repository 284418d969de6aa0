/*
 * Calls the action once and turns an InstallerFailure it throws into that failure's message, so a
 * test can compare the message as a string.
 */
#include "tests/support/failure_message.h"

#include "install-engine/installer_failure.h"

namespace testsupport {

std::string failureMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const engine::InstallerFailure& failure) {
        return failure.message();
    }
    return "(no failure)";
}

}  // namespace testsupport
