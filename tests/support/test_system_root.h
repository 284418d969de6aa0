// A system root for tests: a temporary folder that stands in for the system volume, with stand-in
// tools at fixed system paths and a SystemVersion.plist.
//
// While the object lives, QUILLMERE_SYSTEM_ROOT names its folder (the previous value comes back
// when it goes away), so the platform layer resolves "/usr/bin/codesign" and friends under it.
// Not thread-safe: create it on the test's thread before starting anything that reads the root.
//
// A recording tool is a shell script that, on every run, writes its arguments into a call record
// and then behaves as its behaviour files say, read at run time so a test may change them between
// runs: "<tool>.status" (exit status, default 0), "<tool>.output" (printed to standard output
// first), "<tool>.delay" (seconds to sleep before exiting).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace testsupport {

class TestSystemRoot {
public:
    // `systemVersion` goes into System/Library/CoreServices/SystemVersion.plist as ProductVersion.
    explicit TestSystemRoot(std::string_view systemVersion = "14.5");
    TestSystemRoot(const TestSystemRoot&) = delete;
    TestSystemRoot& operator=(const TestSystemRoot&) = delete;
    ~TestSystemRoot();

    const std::filesystem::path& path() const { return folder_.path(); }
    // The path of `absolute` (such as "/usr/bin/open") under this root.
    std::filesystem::path pathOf(std::string_view absolute) const;

    // Installs a recording tool at `absolute`.
    void installRecordingTool(std::string_view absolute);
    // Installs an executable shell script with the given body (after "#!/bin/sh").
    void installScript(std::string_view absolute, std::string_view body);
    // Sets what the recording tool at `absolute` does on its next runs.
    void setBehaviour(std::string_view absolute, int status, std::string_view output = "", double delaySeconds = 0);
    // Every run of the recording tool at `absolute` so far, oldest first, each its argument list.
    std::vector<std::vector<std::string>> calls(std::string_view absolute) const;
    // Rewrites SystemVersion.plist; an empty version removes the file.
    void setSystemVersion(std::string_view version);

private:
    TemporaryFolder folder_;
    std::string previousRoot_;
    bool hadPreviousRoot_ = false;
};

}  // namespace testsupport
