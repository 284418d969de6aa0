// The polite quit request to a running application.
//
// `RunningApplications` is the seam through which the engine asks an application to quit; tests
// pass their own. `system()` is the Linux implementation, shared and stateless, safe to call from
// any thread: `terminate(pid)` sends SIGTERM, the request every well-behaved Linux program treats
// as "save and quit". It reports whether the request was delivered (false when no such process
// exists or it may not be signalled); the application decides itself whether it quits, and
// callers that do not care ignore the answer. Never throws.
#pragma once

#include <sys/types.h>

namespace platform {

class RunningApplications {
public:
    virtual ~RunningApplications() = default;

    virtual bool terminate(pid_t pid) = 0;

    static RunningApplications& system();
};

}  // namespace platform
