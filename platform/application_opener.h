// Opens an application bundle as a new, activated instance with command-line arguments.
//
// `ApplicationOpener` is the seam through which the installer and the shortcut program start the
// launcher; tests pass their own or point the system root at a stand-in tool. `system()` is the
// Linux implementation, shared and stateless, safe to call from any thread:
//
//   openNewInstance(bundle, arguments)
//
// runs `<root>/usr/bin/open -n -a BUNDLE --args ARGUMENTS…` (root from platform::systemRoot(),
// so QUILLMERE_SYSTEM_ROOT decides which `open` runs; "--args" is always passed, with nothing after
// it when `arguments` is empty) as a child process with the caller's environment and none of its
// other descriptors, blocks until it has ended and returns when it exited with status 0. A child
// still running after `kOpenTimeLimit` (60 s; `openCommand` makes one with another limit, for
// tests) is killed and the call fails. Its standard output and standard error are captured
// together (the last 16 KiB are kept) rather than shown.
//
// Every other outcome throws `ApplicationOpenError`, whose what() reads
//   "open -n -a BUNDLE: REASON" or "open -n -a BUNDLE: REASON: OUTPUT"
// with REASON one of "cannot start <tool path>: <system text>", "exit status N",
// "killed by signal N", "still running after N s", and OUTPUT the captured output without
// trailing line breaks (omitted when empty). On a plain Linux host there is no
// <root>/usr/bin/open, so opening fails with "cannot start …: No such file or directory".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class ApplicationOpenError : public std::runtime_error {
public:
    ApplicationOpenError(const std::string& message, std::string output)
        : std::runtime_error(message), output_(std::move(output)) {}

    // What the tool printed (the last 16 KiB of it), possibly empty.
    const std::string& output() const { return output_; }

private:
    std::string output_;
};

// Starting an application takes a few seconds at most; a launch still waiting after this never returns.
inline constexpr std::chrono::milliseconds kOpenTimeLimit = std::chrono::seconds(60);

class ApplicationOpener {
public:
    virtual ~ApplicationOpener() = default;

    virtual void openNewInstance(const std::filesystem::path& bundle, const std::vector<std::string>& arguments) = 0;

    static ApplicationOpener& system();
    // The same as `system()`, with another limit on the wait for `open`.
    static std::unique_ptr<ApplicationOpener> openCommand(std::chrono::milliseconds timeLimit);
};

}  // namespace platform
