#include "install-engine/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "install-engine/installer_failure.h"
#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/scope_exit.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"
#include "platform/user_directories.h"
#include "platform/uuid.h"

extern char** environ;

namespace fs = std::filesystem;

namespace engine::Command {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kGrace = std::chrono::seconds(2);
constexpr off_t kKeptBytes = 16384;

// The run's output file. It is created new (never an existing entry, never through a link) and,
// once created, closed and removed when the run ends, however it ends.
class OutputFile {
public:
    explicit OutputFile(fs::path path) : path_(std::move(path)) {
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_) {
            throw platform::posixError(errno, "cannot open", path_);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        fd_.reset();
        ::unlink(path_.c_str());
    }

    int fd() const { return fd_.get(); }

    // The last kKeptBytes bytes of the file. Only that tail is read: the output may be large.
    std::string tail() const {
        platform::UniqueFd in(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!in || ::fstat(in.get(), &status) != 0) {
            throw platform::posixError(errno, "cannot read", path_);
        }
        off_t offset = status.st_size > kKeptBytes ? status.st_size - kKeptBytes : 0;
        if (::lseek(in.get(), offset, SEEK_SET) < 0) {
            throw platform::posixError(errno, "cannot read", path_);
        }
        return platform::readUpTo(in.get(), static_cast<size_t>(status.st_size - offset), path_);
    }

private:
    fs::path path_;
    platform::UniqueFd fd_;
};

// A started child. Until it has been reaped it is ours: signals go to it safely, and if the run
// leaves early by an exception the destructor kills it and waits, so no child outlives a run.
class ChildProcess {
public:
    ChildProcess(const fs::path& executable, const std::vector<std::string>& arguments, int output) {
        auto check = [&](int error) {
            if (error != 0) {
                throw platform::posixError(error, "cannot start", executable);
            }
        };
        posix_spawn_file_actions_t actions;
        check(posix_spawn_file_actions_init(&actions));
        platform::ScopeExit destroyActions([&] { posix_spawn_file_actions_destroy(&actions); });
        check(posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO));
        check(posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO));
        // Only the three standard descriptors reach the tool: descriptors that other threads or
        // libraries opened without close-on-exec are none of its business.
        check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));

        // A child must not inherit a blocked or ignored SIGTERM from the installer: it could then
        // never be asked to terminate.
        posix_spawnattr_t attributes;
        check(posix_spawnattr_init(&attributes));
        platform::ScopeExit destroyAttributes([&] { posix_spawnattr_destroy(&attributes); });
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        check(posix_spawnattr_setsigmask(&attributes, &none));
        check(posix_spawnattr_setsigdefault(&attributes, &all));
        check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

        std::string program = executable.string();
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 2);
        argv.push_back(program.data());
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);

        check(::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ));
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            reap(0);
        }
    }

    bool running() {
        if (!reaped_) {
            reap(WNOHANG);
        }
        return !reaped_;
    }

    void signal(int number) {
        // Never after the reap: the pid may belong to another process by then.
        if (!reaped_) {
            ::kill(pid_, number);
        }
    }

    void waitForExit() {
        if (!reaped_) {
            reap(0);
        }
    }

    // The exit status, or the number of the signal that ended the child; call after the exit.
    int terminationStatus() const {
        if (waitError_ != 0) {
            throw platform::posixError(waitError_);
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : WTERMSIG(status_);
    }

private:
    void reap(int options) {
        for (;;) {
            pid_t result = ::waitpid(pid_, &status_, options);
            if (result == pid_) {
                reaped_ = true;
                return;
            }
            if (result == 0) {
                return;
            }
            if (errno != EINTR) {
                // Someone else reaped it (SIGCHLD ignored); the child is gone, its status lost.
                waitError_ = errno;
                reaped_ = true;
                return;
            }
        }
    }

    pid_t pid_ = -1;
    int status_ = 0;
    int waitError_ = 0;
    bool reaped_ = false;
};

Clock::time_point deadlineAfter(double seconds) {
    Clock::time_point now = Clock::now();
    // Beyond a few years the limit means "none"; converting it would overflow the clock.
    if (!(seconds < 1e8)) {
        return Clock::time_point::max();
    }
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

bool cancelled(const Cancellation* cancellation) {
    return cancellation != nullptr && cancellation->isCancelled();
}

// SIGTERM, then SIGKILL once the grace has passed with the child still running; waits for it.
void endEarly(ChildProcess& child) {
    child.signal(SIGTERM);
    Clock::time_point grace = Clock::now() + kGrace;
    while (child.running() && Clock::now() < grace) {
        std::this_thread::sleep_for(kPollInterval);
    }
    if (child.running()) {
        child.signal(SIGKILL);
    }
    child.waitForExit();
}

}  // namespace

std::string run(const fs::path& executable, const std::vector<std::string>& arguments,
                const Cancellation* cancellation, double timeLimit) {
    std::string tool = executable.filename().string();
    OutputFile output(platform::temporaryDirectory() / platform::randomUuid());
    if (cancelled(cancellation)) {
        throw CancellationError();
    }
    ChildProcess child(executable, arguments, output.fd());
    Clock::time_point deadline = deadlineAfter(timeLimit);

    while (child.running()) {
        if (cancelled(cancellation) || Clock::now() > deadline) {
            endEarly(child);
            if (cancelled(cancellation)) {
                throw CancellationError();
            }
            throw InstallerFailure("작업 시간이 초과됐습니다: " + tool);
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    // The output is read and decoded before the status is looked at, so that a read failure wins.
    std::string text = platform::decodeUtf8Lossy(output.tail());
    if (child.terminationStatus() != 0) {
        throw InstallerFailure(tool + ": " + text);
    }
    return text;
}

}  // namespace engine::Command
