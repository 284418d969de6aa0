// The engine's handle on the launcher application while it is updated: finds the current user's
// processes running from the installed bundle (or from the bundle of the same name in the
// system's Applications folder), stops them, checks that none came back, and starts the installed
// bundle as a new instance.
//
// A process belongs to the launcher when its executable path begins with one of the two bundle
// paths followed by "/Contents/" and either contains "/Contents/MacOS/" (the application, or a
// bundle nested in it) or ends with "/Contents/Resources/backend/quillmere-back" (the backend).
// Each bundle path counts both as written and with its symbolic links resolved, since the system
// reports executables by their resolved paths (a linked home folder, a linked system root).
//
// `stop` asks each such process once to quit (the backend by SIGTERM, the application through the
// running-application service), repeats every 250 ms until none is listed, asks
// `forceConfirmation` once when some still run 5 s after it began (false: CancellationError;
// true: SIGKILL to each process still listed with the same identifier and path) and fails when
// some still run 5 s after forcing. Failures are InstallerFailure with fixed Korean messages,
// CancellationError, or (from `launch`) the opener's error unchanged. Nothing is undone on failure.
//
// One Launcher serves one install attempt on that attempt's thread; it keeps no shared state and
// takes no lock. `forceConfirmation` is called on that thread and may block until the user answers.
// The platform services and the waits can be replaced through `Environment`, for tests; the
// defaults are the system's services and the intervals above.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install-engine/cancellation.h"
#include "install-engine/install_progress.h"
#include "platform/application_opener.h"
#include "platform/running_application.h"
#include "platform/user_processes.h"

namespace engine {

// The services and waits a Launcher uses; the defaults are the system's and the fixed intervals.
// The services must outlive the Launcher.
struct LauncherEnvironment {
    platform::UserProcesses* processes = &platform::UserProcesses::system();
    platform::RunningApplications* applications = &platform::RunningApplications::system();
    platform::ApplicationOpener* opener = &platform::ApplicationOpener::system();
    std::chrono::nanoseconds cyclePause = std::chrono::milliseconds(250);
    std::chrono::nanoseconds questionDelay = std::chrono::seconds(5);
    std::chrono::nanoseconds forcingGrace = std::chrono::seconds(5);
};

class Launcher {
public:
    using Environment = LauncherEnvironment;

    // `install` is the launcher bundle in the user's Applications folder; `global` becomes
    // "/Applications" (under the system root) with the same bundle name.
    Launcher(std::filesystem::path install, std::function<bool()> forceConfirmation, Environment environment = {});

    const std::filesystem::path& install() const { return install_; }
    const std::filesystem::path& global() const { return global_; }

    // Returns once a scan finds no launcher process; reports "런처 종료 대기 중…" for every cycle
    // in which one still runs.
    void stop(Cancellation& cancellation, const ProgressOperation& progress);
    // Throws InstallerFailure "런처가 다시 실행되었습니다. 종료한 뒤 재시도해 주세요." when a launcher
    // process is listed.
    void ensureStopped();
    // Opens `install` as a new instance, with "--instance" and the identifier when one is given
    // and not empty.
    void launch(const std::optional<std::string>& instance);

private:
    struct Running {
        pid_t pid;
        std::string path;
    };

    std::vector<Running> processes() const;
    void forceQuit(const std::vector<Running>& running) const;

    std::filesystem::path install_;
    std::filesystem::path global_;
    std::function<bool()> forceConfirmation_;
    Environment environment_;
};

}  // namespace engine
