/*
 * Runs a test body in a forked child and returns the string the body produced, sent back through a
 * pipe. When the tests run as root, the child can switch to the nobody user; helpers also hand
 * files to that user. The parent reads the pipe until every write end is closed and then reaps the
 * child. A crash, or the alarm that limits the child's time, is reported as a signal message
 * instead of a hang.
 */
#include "tests/support/forked_child.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "platform/unique_fd.h"

namespace testsupport {

namespace {

constexpr uid_t nobodyUid = 65534;
constexpr gid_t nobodyGid = 65534;
// After this many seconds the alarm ends a stuck child with SIGALRM, which the parent reports as a
// kill by signal.
constexpr unsigned childTimeLimitSeconds = 30;

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t done = ::write(fd, text.data() + sent, text.size() - sent);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // A failed or zero-length write gives up, and the parent then receives a shortened result.
        if (done <= 0) {
            return;
        }
        sent += static_cast<size_t>(done);
    }
}

[[noreturn]] void runChild(const std::function<std::string()>& body, ChildUser user, int output) {
    ::alarm(childTimeLimitSeconds);
    std::string result;
    // Groups go first and the uid goes last, because after setuid the process could no longer
    // change its groups or gid.
    if (user == ChildUser::unprivileged && runningAsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGid) != 0 || ::setuid(nobodyUid) != 0)) {
        result = "cannot switch to the unprivileged user";
    } else {
        try {
            result = body();
        } catch (const std::exception& error) {
            result = std::string("threw: ") + error.what();
        } catch (...) {
            result = "threw: an unknown exception";
        }
    }
    // The child then leaves through _exit, so handlers and destructors it inherited from the
    // parent do not run in the child.
    sendAll(output, result);
    ::_exit(0);
}

}  // namespace

bool runningAsRoot() {
    return ::geteuid() == 0;
}

uid_t unprivilegedUid() {
    return runningAsRoot() ? nobodyUid : ::getuid();
}

void giveToUnprivilegedUser(const std::filesystem::path& path) {
    if (runningAsRoot() && ::lchown(path.c_str(), nobodyUid, nobodyGid) != 0) {
        throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
    }
}

void giveTreeToUnprivilegedUser(const std::filesystem::path& path) {
    // An ordinary user owns the tree already, and may not even be able to list it (a folder of
    // mode 0000 inside).
    if (!runningAsRoot()) {
        return;
    }
    giveToUnprivilegedUser(path);
    // symlink_status keeps a link to a folder from being followed, and lchown changes the owner of
    // the link itself.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        return;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        giveToUnprivilegedUser(entry.path());
    }
}

std::string runInChild(const std::function<std::string()>& body, ChildUser user) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of any program that the body executes.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    platform::UniqueFd input(ends[0]);
    platform::UniqueFd output(ends[1]);
    pid_t child = ::fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        input.reset();
        runChild(body, user, output.get());
    }
    // The parent must close its write end; otherwise the read loop never sees end of file once the
    // child exits.
    output.reset();
    std::string result;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(input.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    // Retries on EINTR, so the child is always reaped before its status is read.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A result from a killed child may be incomplete, so it is replaced by the signal number.
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

}  // namespace testsupport
