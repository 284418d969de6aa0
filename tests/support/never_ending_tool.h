// A stand-in tool under a test system root that never ends on its own, for tests of the bound on
// a wait for it: it prints a line, records its process identifier and then sleeps for ten
// minutes.
//
// `endWithin` waits for a call that runs the tool, on a thread of its own, up to a limit; when
// the call is still waiting then, it kills the tool (by its recorded identifier), so that the
// call returns and a test of a missing bound fails instead of hanging. Use from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/test_system_root.h"

namespace testsupport {

class NeverEndingTool {
public:
    // Installs the tool at `absolute` under `root`; it prints `line` first.
    NeverEndingTool(TestSystemRoot& root, std::string_view absolute, std::string_view line);

    // Runs `call`; true when it returned within `limit`. Otherwise the tool is killed, the call
    // awaited, and the result is false. Exceptions of `call` pass through.
    bool endWithin(std::chrono::milliseconds limit, const std::function<void()>& call);

    // The tool's process identifier once it has started.
    std::optional<pid_t> pid() const;
    // Whether that process still exists (not yet reaped by its parent).
    bool exists() const;

private:
    std::filesystem::path pidFile_;
};

}  // namespace testsupport
