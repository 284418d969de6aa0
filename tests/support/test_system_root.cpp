#include "tests/support/test_system_root.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Each run writes its arguments, each ended by a NUL byte, into a file of its own whose name
// sorts by the time of the run; files are renamed into place complete, so a reader never sees
// half a record.
constexpr std::string_view kRecordingScript = R"sh(tool="$0"
calls="$tool.calls"
mkdir -p "$calls"
record="$calls/$(date +%s%N)-$$"
for argument in "$@"; do printf '%s\0' "$argument"; done > "$record.tmp"
mv "$record.tmp" "$record"
[ -f "$tool.output" ] && cat "$tool.output"
[ -f "$tool.delay" ] && sleep "$(cat "$tool.delay")"
status=0
[ -f "$tool.status" ] && status=$(cat "$tool.status")
exit "$status"
)sh";

}  // namespace

TestSystemRoot::TestSystemRoot(std::string_view systemVersion) {
    // The old value is saved before setenv replaces it; folder_, a member, already exists here, so
    // its path can be exported.
    if (const char* previous = std::getenv("QUILLMERE_SYSTEM_ROOT"); previous != nullptr) {
        hadPreviousRoot_ = true;
        previousRoot_ = previous;
    }
    ::setenv("QUILLMERE_SYSTEM_ROOT", folder_.path().c_str(), 1);
    fs::create_directories(pathOf("/Applications"));
    // An empty version leaves no SystemVersion.plist at all.
    setSystemVersion(systemVersion);
}

// Runs before folder_ is destroyed, so the variable stops naming the folder before the folder is
// deleted.
TestSystemRoot::~TestSystemRoot() {
    if (hadPreviousRoot_) {
        ::setenv("QUILLMERE_SYSTEM_ROOT", previousRoot_.c_str(), 1);
    } else {
        ::unsetenv("QUILLMERE_SYSTEM_ROOT");
    }
}

fs::path TestSystemRoot::pathOf(std::string_view absolute) const {
    // Every leading slash goes, because joining an absolute path with / would discard the root:
    // "/usr/bin/open" and "//usr/bin/open" both become <root>/usr/bin/open.
    while (!absolute.empty() && absolute.front() == '/') {
        absolute.remove_prefix(1);
    }
    return folder_.path() / absolute;
}

void TestSystemRoot::installScript(std::string_view absolute, std::string_view body) {
    fs::path tool = pathOf(absolute);
    fs::create_directories(tool.parent_path());
    writeFile(tool, "#!/bin/sh\n" + std::string(body));
    // Owner may run and change the script, group may read and run it, others get nothing.
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void TestSystemRoot::installRecordingTool(std::string_view absolute) {
    installScript(absolute, kRecordingScript);
}

void TestSystemRoot::setBehaviour(std::string_view absolute, int status, std::string_view output, double delaySeconds) {
    fs::path tool = pathOf(absolute);
    // All three side files are rewritten on every call, so arguments left at their defaults
    // replace any earlier values.
    writeFile(fs::path(tool.string() + ".status"), std::to_string(status));
    writeFile(fs::path(tool.string() + ".output"), std::string(output));
    std::ostringstream delay;
    // Default stream formatting turns 0 into "0" and 0.25 into "0.25".
    delay << delaySeconds;
    writeFile(fs::path(tool.string() + ".delay"), delay.str());
}

std::vector<std::vector<std::string>> TestSystemRoot::calls(std::string_view absolute) const {
    fs::path folder = pathOf(absolute).string() + ".calls";
    std::vector<fs::path> records;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Records still named .tmp are being written and are skipped.
            if (entry.path().extension() != ".tmp") {
                records.push_back(entry.path());
            }
        }
    }
    // Record names begin with the run time, so name order is run order.
    std::sort(records.begin(), records.end());
    std::vector<std::vector<std::string>> result;
    for (const fs::path& record : records) {
        std::string bytes = readFile(record);
        std::vector<std::string> arguments;
        size_t start = 0;
        // Each argument ends at a NUL, so a run without arguments gives an empty list and an empty
        // argument an empty string.
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            arguments.push_back(bytes.substr(start, end - start));
        }
        result.push_back(std::move(arguments));
    }
    return result;
}

void TestSystemRoot::setSystemVersion(std::string_view version) {
    fs::path plist = pathOf("/System/Library/CoreServices/SystemVersion.plist");
    if (version.empty()) {
        fs::remove(plist);
        return;
    }
    fs::create_directories(plist.parent_path());
    writeFile(plist, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<plist version=\"1.0\">\n<dict>\n"
                     "  <key>ProductName</key>\n  <string>macOS</string>\n"
                     "  <key>ProductVersion</key>\n  <string>" + std::string(version) + "</string>\n"
                     "</dict>\n</plist>\n");
}

}  // namespace testsupport
