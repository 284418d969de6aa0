#include "platform/user_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temporary_folder.h"

extern char** environ;

namespace fs = std::filesystem;
using platform::UserProcess;
using platform::UserProcesses;

namespace {

TEST(UserProcessesTest, ListsThisProcessAndAChildWithTheirExecutablePaths) {
    testsupport::TemporaryFolder folder;
    // A copy of sleep under a name with a space and a non-ASCII letter.
    fs::path executable = folder / "Pendrel ü.app/Contents/MacOS/sleeper";
    fs::create_directories(executable.parent_path());
    fs::copy_file("/bin/sleep", executable);
    std::string path = executable.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);

    // The child's path changes at its exec, just after the spawn returns.
    std::optional<std::vector<UserProcess>> listed;
    for (int attempt = 0; attempt < 500; ++attempt) {
        listed = UserProcesses::system().list();
        ASSERT_TRUE(listed);
        if (std::find(listed->begin(), listed->end(), UserProcess{child, path}) != listed->end()) {
            break;
        }
        usleep(10000);
    }
    EXPECT_NE(std::find(listed->begin(), listed->end(), UserProcess{child, path}), listed->end());
    EXPECT_NE(std::find(listed->begin(), listed->end(), UserProcess{::getpid(), fs::read_symlink("/proc/self/exe").string()}),
              listed->end());
    EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                               [](const UserProcess& a, const UserProcess& b) { return a.pid < b.pid; }));

    EXPECT_EQ(UserProcesses::system().signal(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // A reaped child is gone: the list no longer names it and signalling it finds no process.
    listed = UserProcesses::system().list();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(std::none_of(listed->begin(), listed->end(), [&](const UserProcess& p) { return p.pid == child; }));
    EXPECT_EQ(UserProcesses::system().signal(child, 0), ESRCH);
}

// A child started from a copy of sleep at `executable`, killed and reaped when the object goes.
class Sleeper {
public:
    explicit Sleeper(const fs::path& executable) {
        fs::create_directories(executable.parent_path());
        fs::copy_file("/bin/sleep", executable);
        std::string path = executable.string();
        std::string seconds = "30";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start " + path);
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    ~Sleeper() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // The path the list gives this process, once it shows the one it started from.
    std::string listedPath(const fs::path& startedFrom) const {
        std::string path;
        for (int attempt = 0; attempt < 500; ++attempt) {
            std::optional<std::vector<UserProcess>> listed = UserProcesses::system().list();
            if (!listed) {
                return "(no list)";
            }
            auto found = std::find_if(listed->begin(), listed->end(), [&](const UserProcess& p) { return p.pid == pid_; });
            path = found == listed->end() ? "(not listed)" : found->executablePath;
            if (path.starts_with(startedFrom.string())) {
                break;
            }
            usleep(10000);
        }
        return path;
    }

private:
    pid_t pid_ = 0;
};

TEST(UserProcessesTest, ListsARemovedOrReplacedExecutableByThePathItHad) {
    testsupport::TemporaryFolder folder;
    struct Case {
        std::string name;  // the executable's file name
        std::string change;
    };
    // The kernel reports a removed executable as "PATH (deleted)"; a file really named so keeps
    // its name.
    const Case cases[] = {
        {"removed", "remove"},
        {"replaced", "replace"},
        {"named (deleted)", "keep"},
        {"removed (deleted)", "remove"},
    };
    for (const Case& c : cases) {
        const fs::path executable = folder / c.name;
        Sleeper sleeper(executable);
        ASSERT_EQ(sleeper.listedPath(executable), executable.string()) << c.name;
        if (c.change == "remove") {
            fs::remove(executable);
        } else if (c.change == "replace") {
            testsupport::writeFile(folder / "update", "new");
            fs::rename(folder / "update", executable);
        }
        EXPECT_EQ(sleeper.listedPath(executable), executable.string()) << c.name << " " << c.change;
    }
}

}  // namespace
