// Runs the telemetry helper program as a child process, for tests: with the given arguments,
// variables set (a value) or removed (nullopt) on top of this process's environment, and its
// standard output collected. Waits for it to end; throws std::system_error when it cannot start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int status = 0;  // as waitpid reports it
    std::string output;
};

ProcessResult runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment);

}  // namespace testsupport
