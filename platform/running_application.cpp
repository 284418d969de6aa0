#include "platform/running_application.h"

#include <signal.h>

namespace platform {

namespace {

class SignalledApplications final : public RunningApplications {
public:
    bool terminate(pid_t pid) override {
        // Identifiers below 1 address process groups or every process; never a single application.
        return pid > 0 && ::kill(pid, SIGTERM) == 0;
    }
};

}  // namespace

RunningApplications& RunningApplications::system() {
    static SignalledApplications instance;
    return instance;
}

}  // namespace platform
