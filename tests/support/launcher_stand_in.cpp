#include "tests/support/launcher_stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

fs::path LauncherStandIn::program() {
    return ZEPHRANE_LAUNCHER_STAND_IN;
}

LauncherStandIn::LauncherStandIn(const fs::path& executable, OnTerm onTerm) {
    fs::create_directories(executable.parent_path());
    fs::copy_file(program(), executable, fs::copy_options::overwrite_existing);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    std::string path = executable.string();
    std::string mode = onTerm == OnTerm::Ignore ? "ignore-term" : "exit-on-term";
    char* argv[] = {path.data(), mode.data(), nullptr};
    // posix_spawn rather than posix_spawnp, so the copy at exactly this path is the one run.
    const int error = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char byte = 0;
    const ssize_t got = error == 0 ? ::read(ready[0], &byte, 1) : -1;
    ::close(ready[0]);
    if (error != 0 || got != 1) {
        // Kills and reaps only when a child was actually spawned.
        if (error == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        throw std::runtime_error("stand-in process did not start: " + path);
    }
}

LauncherStandIn::~LauncherStandIn() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int LauncherStandIn::endingSignal(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        // WNOHANG polling every 10 ms. A limit of 0 checks once and returns 0 while the child
        // runs.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit by normal return gives -1 so it cannot be mistaken for "still running" (0).
    return WIFSIGNALED(*status_) ? WTERMSIG(*status_) : -1;
}

}  // namespace testsupport
