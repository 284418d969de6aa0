#include "tests/support/never_ending_tool.h"

#include <signal.h>

#include <cerrno>
#include <future>
#include <stdexcept>

#include "tests/support/temporary_folder.h"

namespace testsupport {

NeverEndingTool::NeverEndingTool(TestSystemRoot& root, std::string_view absolute, std::string_view line)
    : pidFile_(root.pathOf(absolute).string() + ".pid") {
    std::filesystem::remove(pidFile_);
    // The identifier is written to a new file that is renamed into place, so it is never read
    // half written; exec keeps it, so the sleeping process is the one that was started.
    root.installScript(absolute, "echo '" + std::string(line) + "'\necho $$ > '" + pidFile_.string() +
                                     ".new'\nmv '" + pidFile_.string() + ".new' '" + pidFile_.string() +
                                     "'\nexec sleep 600\n");
}

bool NeverEndingTool::endWithin(std::chrono::milliseconds limit, const std::function<void()>& call) {
    std::future<void> ended = std::async(std::launch::async, call);
    if (ended.wait_for(limit) == std::future_status::ready) {
        ended.get();
        return true;
    }
    // The tool may only now be starting: it is killed once it has recorded itself, and only once,
    // since after its parent has reaped it the identifier may name another process.
    bool killed = false;
    while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (std::optional<pid_t> running = pid(); running && !killed) {
            ::kill(*running, SIGKILL);
            killed = true;
        }
    }
    try {
        ended.get();
    } catch (...) {
        // The call failed because the tool was killed; what matters is that it did not end in time.
    }
    return false;
}

std::optional<pid_t> NeverEndingTool::pid() const {
    std::error_code error;
    if (!std::filesystem::exists(pidFile_, error)) {
        return std::nullopt;
    }
    const std::string text = readFile(pidFile_);
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool NeverEndingTool::exists() const {
    std::optional<pid_t> running = pid();
    return running && (::kill(*running, 0) == 0 || errno != ESRCH);
}

}  // namespace testsupport
