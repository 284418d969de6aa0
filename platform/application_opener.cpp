#include "platform/application_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>

#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/scope_exit.h"
#include "platform/system_root.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"
#include "platform/user_directories.h"

extern char** environ;

namespace platform {

namespace {

constexpr off_t kKeptOutput = 16384;

// The child's output goes to a file rather than a pipe: `open` hands the application over and
// ends, but anything it starts may keep an inherited pipe open for as long as it runs, and the
// caller must not wait for that.
UniqueFd anonymousFile() {
    const std::filesystem::path folder = temporaryDirectory();
    UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file) {
        return file;
    }
    // Some file systems have no unnamed files; a named one removed at once serves as well.
    std::string pattern = (folder / "open-output-XXXXXX").string();
    file.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file) {
        ::unlink(pattern.c_str());
    }
    return file;
}

std::string keptOutput(int file) {
    off_t size = ::lseek(file, 0, SEEK_END);
    if (size <= 0) {
        return {};
    }
    off_t start = std::max<off_t>(0, size - kKeptOutput);
    std::string bytes;
    if (::lseek(file, start, SEEK_SET) == start) {
        try {
            bytes = platform::readUpTo(file, static_cast<size_t>(size - start), "open output");
        } catch (const std::system_error&) {
            // What the tool printed only explains a failure; without it the failure stands alone.
        }
    }
    // The kept part may begin inside a character; it becomes U+FFFD rather than an error.
    std::string text = decodeUtf8Lossy(bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The child's wait status once it has ended, or nothing when it still runs at `deadline`. Waits
// on a process descriptor, so the exit is seen at once; where the kernel has none, it looks every
// 10 ms instead. Throws ApplicationOpenError, `failure` followed by the system's text, when the
// child cannot be waited for.
std::optional<int> waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, const std::string& failure) {
    // The system call itself: glibc 2.36 declares its wrapper without C linkage for C++.
    const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child) {
            return status;
        }
        if (waited < 0 && errno != EINTR) {
            throw ApplicationOpenError(failure + errnoText(errno), "");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        auto pause = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd entry{exited.get(), POLLIN, 0};
        if (!exited) {
            pause = std::min<std::chrono::milliseconds>(pause, std::chrono::milliseconds(10));
        }
        const int milliseconds = static_cast<int>(std::min<std::chrono::milliseconds::rep>(pause.count(), 60'000));
        ::poll(exited ? &entry : nullptr, exited ? 1 : 0, milliseconds);
    }
}

// "60 s", "0.5 s": the limit as people read it.
std::string secondsText(std::chrono::milliseconds limit) {
    std::ostringstream text;
    text << std::chrono::duration<double>(limit).count() << " s";
    return text.str();
}

class OpenCommand final : public ApplicationOpener {
public:
    explicit OpenCommand(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

    void openNewInstance(const std::filesystem::path& bundle, const std::vector<std::string>& arguments) override {
        const std::filesystem::path tool = systemPath("/usr/bin/open");
        const std::string context = "open -n -a " + bundle.string() + ": ";

        std::vector<std::string> words{tool.string(), "-n", "-a", bundle.string(), "--args"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        UniqueFd output = anonymousFile();
        if (!output) {
            throw ApplicationOpenError(context + "cannot capture output: " + errnoText(errno), "");
        }

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
            throw ApplicationOpenError(context + "cannot start " + tool.string() + ": " + errnoText(error), "");
        }
        ScopeExit destroyActions([&] { ::posix_spawn_file_actions_destroy(&actions); });
        if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
            throw ApplicationOpenError(context + "cannot start " + tool.string() + ": " + errnoText(error), "");
        }
        ScopeExit destroyAttributes([&] { ::posix_spawnattr_destroy(&attributes); });

        // The tool starts with a clean signal state whatever the caller blocks or ignores.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int error = ::posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
        if (error == 0) {
            error = ::posix_spawn_file_actions_adddup2(&actions, output.get(), STDERR_FILENO);
        }
        if (error == 0) {
            // Descriptors of other threads and libraries that lack close-on-exec stay here; the
            // application that `open` starts would otherwise keep them open for its whole life.
            error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setsigmask(&attributes, &none);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setsigdefault(&attributes, &all);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        pid_t child = 0;
        if (error == 0) {
            error = ::posix_spawn(&child, tool.c_str(), &actions, &attributes, argv.data(), environ);
        }
        if (error != 0) {
            throw ApplicationOpenError(context + "cannot start " + tool.string() + ": " + errnoText(error), "");
        }

        const std::string waitFailure = context + "cannot wait for " + tool.string() + ": ";
        std::string reason;
        const std::optional<int> status = waitUntil(child, std::chrono::steady_clock::now() + timeLimit_, waitFailure);
        if (!status) {
            // A launch that never returns would keep the installer in a phase that can be neither
            // cancelled nor closed.
            ::kill(child, SIGKILL);
            waitUntil(child, std::chrono::steady_clock::time_point::max(), waitFailure);
            reason = "still running after " + secondsText(timeLimit_);
        } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
            return;
        } else {
            reason = WIFEXITED(*status) ? "exit status " + std::to_string(WEXITSTATUS(*status))
                                        : "killed by signal " + std::to_string(WTERMSIG(*status));
        }
        std::string text = keptOutput(output.get());
        throw ApplicationOpenError(context + reason + (text.empty() ? "" : ": " + text), text);
    }

private:
    std::chrono::milliseconds timeLimit_;
};

}  // namespace

ApplicationOpener& ApplicationOpener::system() {
    static OpenCommand instance(kOpenTimeLimit);
    return instance;
}

std::unique_ptr<ApplicationOpener> ApplicationOpener::openCommand(std::chrono::milliseconds timeLimit) {
    return std::make_unique<OpenCommand>(timeLimit);
}

}  // namespace platform
