// A stand-in for a running launcher process: the small test program built from
// tests/install-engine/launcher_process.cpp, copied to a bundle's executable (or backend) path and
// started from there, so that its /proc executable path is that path and the engine takes it for
// the launcher.
//
// The constructor returns once the process has set up its signal handling (it writes one byte
// when ready). With `OnTerm::Ignore` it survives SIGTERM and only a forced quit ends it. The
// process is this object's child: after it ends it stays unreaped (a zombie, which the process
// list no longer shows) until `endingSignal` or the destructor waits for it, so its identifier
// cannot be reused meanwhile. The destructor kills and reaps it on every path. Use it from one
// thread; it throws std::runtime_error when the process does not start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace testsupport {

enum class OnTerm { Exit, Ignore };

class LauncherStandIn {
public:
    LauncherStandIn(const std::filesystem::path& executable, OnTerm onTerm);
    LauncherStandIn(const LauncherStandIn&) = delete;
    LauncherStandIn& operator=(const LauncherStandIn&) = delete;
    ~LauncherStandIn();

    pid_t pid() const { return pid_; }

    // The signal that ended the process, waiting up to `limit` for its end; 0 while it still runs,
    // -1 when it exited without a signal.
    int endingSignal(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool running() { return endingSignal(std::chrono::milliseconds(0)) == 0; }

    // The stand-in program as the build made it.
    static std::filesystem::path program();

private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

}  // namespace testsupport
