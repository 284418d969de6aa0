/*
 * Spawns minisign with "minisign" prepended as argv[0], standard input and output on /dev/null and
 * standard error inherited. It waits for the process and throws unless it exits with status 0.
 */
#include "tests/support/minisign.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

void runMinisign(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "minisign");
    std::vector<char*> argv;
    // The pointers stay valid because `arguments` is not changed again before the spawn.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error(std::string("minisign cannot be started: ") + std::strerror(error));
    }
    int status = 0;
    // A death by signal also fails, since WIFEXITED is then false.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("minisign failed: " + arguments[1]);
    }
}

}  // namespace testsupport
