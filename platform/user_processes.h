// The processes of the current user, and signals to them.
//
// `UserProcesses` is the seam through which the engine sees and signals processes; tests pass an
// implementation of their own where real processes cannot produce a case. `system()` is the
// Linux implementation, shared and stateless, safe to call from any thread:
// - `list()` walks /proc and returns, in ascending process identifier order, every process whose
//   real user id is the caller's (getuid()) together with its executable path (the target of
//   /proc/PID/exe, at most 4095 bytes, decoded as UTF-8 with U+FFFD for ill-formed bytes). A
//   process whose executable file was removed or replaced since it started is listed with the
//   path that file had, without the " (deleted)" the kernel appends to it.
//   Processes that end while the list is read, and those whose path cannot be read (kernel
//   threads, zombies), are left out. It returns nothing when /proc cannot be read, or when
//   `kMaxProcesses` or more processes of the user are found: a list that full cannot be trusted
//   to be complete.
// - `signal(pid, signal)` sends the signal with kill(2) and returns 0 or the errno of the failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UserProcess {
    pid_t pid = 0;
    std::string executablePath;

    friend bool operator==(const UserProcess&, const UserProcess&) = default;
};

class UserProcesses {
public:
    // The number of process slots one listing provides for.
    static constexpr std::size_t kMaxProcesses = 32768;

    virtual ~UserProcesses() = default;

    virtual std::optional<std::vector<UserProcess>> list() = 0;
    virtual int signal(pid_t pid, int signal) = 0;

    static UserProcesses& system();
};

}  // namespace platform
