// Runs part of a test in a forked child process: to hold a lock as a second process does, or to
// act as an ordinary user when the tests run as root, who bypasses every file permission.
//
// `runInChild` returns the text that `body` returns in the child, or "threw: " + what() when it
// throws. A child still running after 30 seconds is stopped by SIGALRM, reported as
// "killed by signal 14", so that a call that should not block cannot hang the test. The child
// leaves by _exit: no destructor or exit handler of the test program runs twice.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

bool runningAsRoot();

// The user that permission tests act as: "nobody" (65534) when the tests run as root, else the
// current user.
uid_t unprivilegedUid();
// Gives `path` to that user (chown when running as root; nothing otherwise). Throws on failure.
void giveToUnprivilegedUser(const std::filesystem::path& path);
// The same for `path` and everything under it, links included (never followed).
void giveTreeToUnprivilegedUser(const std::filesystem::path& path);

enum class ChildUser { current, unprivileged };

std::string runInChild(const std::function<std::string()>& body, ChildUser user = ChildUser::current);

}  // namespace testsupport
