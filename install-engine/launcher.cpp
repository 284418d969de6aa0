#include "install-engine/launcher.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "install-engine/installer_failure.h"
#include "platform/unicode_text.h"
#include "platform/system_root.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBundlePrefix = "/Contents/";
constexpr std::string_view kApplicationFolder = "/Contents/MacOS/";
constexpr std::string_view kBackendSuffix = "/Contents/Resources/backend/quillmere-back";
constexpr std::string_view kBackendName = "quillmere-back";

// Paths are compared as text, and canonically equivalent texts count as equal: both sides are
// brought to NFC first, so a bundle path typed in one normalisation form still finds processes
// that the system reports in the other.
std::string canonical(std::string_view text) {
    std::string valid = platform::decodeUtf8Lossy(text);
    return platform::composed(valid).value_or(valid);
}

// The path as URL.path gives it: without a trailing slash.
std::string withoutTrailingSlash(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string_view lastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Each bundle path followed by "/Contents/", as written and as resolved. The system reports an
// executable's path with every symbolic link resolved, so a bundle reached through a linked home
// folder or system root is found only by its resolved form. Resolved at every scan: the bundle
// may appear, or move, between scans.
std::vector<std::string> bundlePrefixes(std::initializer_list<std::filesystem::path> bundles) {
    std::vector<std::string> prefixes;
    auto add = [&](const std::filesystem::path& path) {
        std::string prefix = canonical(withoutTrailingSlash(path)) + std::string(kBundlePrefix);
        if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
            prefixes.push_back(std::move(prefix));
        }
    };
    for (const std::filesystem::path& bundle : bundles) {
        add(bundle);
    }
    for (const std::filesystem::path& bundle : bundles) {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(bundle, error);
        // A path that cannot be resolved (a folder on the way may not be searched) is matched as
        // written only.
        if (!error) {
            add(resolved);
        }
    }
    return prefixes;
}

[[noreturn]] void failList() {
    throw InstallerFailure("실행 중인 앱 목록을 확인할 수 없습니다.");
}

}  // namespace

Launcher::Launcher(std::filesystem::path install, std::function<bool()> forceConfirmation, Environment environment)
    : install_(withoutTrailingSlash(install)),
      global_(platform::systemPath("/Applications") / install_.filename()),
      forceConfirmation_(std::move(forceConfirmation)),
      environment_(environment) {}

std::vector<Launcher::Running> Launcher::processes() const {
    std::optional<std::vector<platform::UserProcess>> listed = environment_.processes->list();
    if (!listed || listed->size() >= platform::UserProcesses::kMaxProcesses) {
        failList();
    }
    const std::vector<std::string> prefixes = bundlePrefixes({install_, global_});
    std::vector<Running> matched;
    for (const platform::UserProcess& process : *listed) {
        if (process.pid < 1 || process.executablePath.empty()) {
            continue;
        }
        std::string path = canonical(process.executablePath);
        if (std::none_of(prefixes.begin(), prefixes.end(),
                         [&](const std::string& prefix) { return path.starts_with(prefix); })) {
            continue;
        }
        if (path.find(kApplicationFolder) != std::string::npos || path.ends_with(kBackendSuffix)) {
            matched.push_back({process.pid, std::move(path)});
        }
    }
    return matched;
}

void Launcher::stop(Cancellation& cancellation, const ProgressOperation& progress) {
    const Clock::time_point questionDeadline = Clock::now() + environment_.questionDelay;
    std::optional<Clock::time_point> forcedAt;
    std::set<pid_t> asked;
    for (;;) {
        cancellation.check();
        const std::vector<Running> running = processes();
        if (running.empty()) {
            return;
        }
        if (progress) {
            progress(InstallProgress("런처 종료 대기 중…", std::nullopt, false));
        }
        for (const Running& process : running) {
            if (asked.contains(process.pid)) {
                continue;
            }
            if (lastComponent(process.path) == kBackendName) {
                int error = environment_.processes->signal(process.pid, SIGTERM);
                // ESRCH: the backend ended between the scan and the signal, which is what we want.
                if (error != 0 && error != ESRCH) {
                    throw InstallerFailure("backend를 종료할 수 없습니다.");
                }
            } else {
                environment_.applications->terminate(process.pid);
            }
            asked.insert(process.pid);
        }
        if (!forcedAt) {
            if (Clock::now() >= questionDeadline) {
                if (!forceConfirmation_()) {
                    throw CancellationError();
                }
                cancellation.check();
                forceQuit(running);
                forcedAt = Clock::now();
            }
        } else if (Clock::now() - *forcedAt >= environment_.forcingGrace) {
            throw InstallerFailure("런처가 종료되지 않았습니다. 직접 종료한 뒤 재시도해 주세요.");
        }
        std::this_thread::sleep_for(environment_.cyclePause);
    }
}

void Launcher::forceQuit(const std::vector<Running>& running) const {
    for (const Running& process : running) {
        // A fresh scan for each process: its identifier may have been reused by an unrelated
        // program since the cycle's scan, and only the same identifier with the same executable
        // is still ours to kill.
        const std::vector<Running> fresh = processes();
        bool stillListed = std::any_of(fresh.begin(), fresh.end(), [&](const Running& now) {
            return now.pid == process.pid && now.path == process.path;
        });
        if (!stillListed) {
            continue;
        }
        int error = environment_.processes->signal(process.pid, SIGKILL);
        if (error != 0 && error != ESRCH) {
            throw InstallerFailure("프로그램을 종료할 수 없습니다.");
        }
    }
}

void Launcher::ensureStopped() {
    if (!processes().empty()) {
        throw InstallerFailure("런처가 다시 실행되었습니다. 종료한 뒤 재시도해 주세요.");
    }
}

void Launcher::launch(const std::optional<std::string>& instance) {
    std::vector<std::string> arguments;
    if (instance && !instance->empty()) {
        arguments = {"--instance", *instance};
    }
    environment_.opener->openNewInstance(install_, arguments);
}

}  // namespace engine
