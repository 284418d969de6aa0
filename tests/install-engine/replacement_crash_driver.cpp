// Kills the replacement crash helper with SIGKILL at every file-system call of a bundle swap, at
// every call of a recovery from each state those kills leave, and at random moments, and checks
// after each kill that a fresh recover() leaves exactly one complete bundle and no sibling: the
// previous bundle, or the new one once the commit's rename has happened.
//
//   replacement_crash_driver HELPER [SEED]
//
// Every call is reached with strace's fault injection (-e inject=SYSCALL:signal=KILL:when=N, the
// count being per system call and per process). Where strace cannot trace (ptrace refused), the
// driver says so and kills at timed random moments only. Prints the figures; exits 1 on any fault.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install-engine/replacement.h"
#include "platform/unique_fd.h"
#include "tests/install-engine/replacement_crash_bundle.h"
#include "tests/support/temporary_folder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int minimumKills = 200;
constexpr int minimumRandomKills = 100;

struct Exit {
    bool killed = false;  // ended by SIGKILL
    int code = 0;         // exit code otherwise
};

Exit waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    if (WIFSIGNALED(status)) {
        return {WTERMSIG(status) == SIGKILL, 128 + WTERMSIG(status)};
    }
    return {false, WEXITSTATUS(status)};
}

// Starts `arguments` with standard output on `output` (or /dev/null when it is -1).
pid_t start(const std::vector<std::string>& arguments, int output = -1) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    return pid;
}

Exit run(const std::vector<std::string>& arguments) {
    return waitFor(start(arguments));
}

bool straceCanTrace() {
    try {
        return run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=none", "--", "true"}).code == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// One traced system call: its name and its number among the process's calls of that name.
struct Call {
    std::string name;
    int number;
};

struct Trace {
    std::vector<Call> afterBegin;  // every call after the begin marker, in order
    bool committed = false;        // the commit's rename of backup to staging succeeded
};

Trace readTrace(const fs::path& log) {
    Trace trace;
    std::map<std::string, int> counts;
    bool begun = false;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "PID name(arguments) = result", the PID written by -f.
        std::size_t start = line.find_first_not_of("0123456789");
        if (start == std::string::npos || start == 0 || line[start] != ' ') {
            start = 0;
        } else {
            start = line.find_first_not_of(' ', start);
        }
        if (start == std::string::npos) {
            continue;
        }
        const std::size_t open = line.find('(', start);
        if (open == std::string::npos || open == start ||
            !std::all_of(line.begin() + start, line.begin() + open, [](unsigned char c) { return std::isalnum(c) || c == '_'; })) {
            continue;
        }
        const std::string name = line.substr(start, open - start);
        const int number = ++counts[name];
        if (begun) {
            trace.afterBegin.push_back({name, number});
        } else if (line.find("\"replacement-crash-begin\"") != std::string::npos) {
            begun = true;
        }
        if (name.starts_with("rename") && line.find(".Pendrel.backup\", AT_FDCWD, \"") != std::string::npos &&
            line.find(".Pendrel.staging\"") != std::string::npos && line.ends_with(" = 0")) {
            trace.committed = true;
        }
    }
    return trace;
}

class Driver {
public:
    Driver(fs::path helper, unsigned seed) : helper_(std::move(helper)), seed_(seed), random_(seed) {}

    int main() {
        const bool traced = straceCanTrace();
        if (traced) {
            std::printf("strace can trace here: killing at every file-system call, then at random moments\n");
            killAtEveryCallOfTheSwap();
            killAtEveryCallOfRecovery();
        } else {
            std::printf("strace cannot trace here (ptrace refused or strace missing): "
                        "falling back to timed random kills only\n");
        }
        const int needed = std::max(minimumRandomKills, minimumKills - sequenceKills_ - recoveryKills_);
        killAtRandomMoments(needed);

        const int kills = sequenceKills_ + recoveryKills_ + randomKills_;
        if (traced) {
            std::printf("kills: %d (%d at every file-system call of recover → fill staging → sync staging → "
                        "activate → commit, %d at every call of recover() in the %zu states those kills left, "
                        "%d at random moments)\n",
                        kills, sequenceKills_, recoveryKills_, templates_.size(), randomKills_);
        } else {
            std::printf("kills: %d (all at random moments)\n", kills);
        }
        std::printf("complete bundles after recovery: %d after %d kills (%d previous, %d new); siblings left: %d; "
                    "%d recoveries checked in all, unkilled runs included\n",
                    found_["previous"] + found_["new"], kills, found_["previous"], found_["new"], siblingsLeft_,
                    recoveries_);
        if (kills < minimumKills) {
            fail("only " + std::to_string(kills) + " kills, fewer than " + std::to_string(minimumKills));
        }
        for (const std::string& failure : failures_) {
            std::printf("FAILED: %s\n", failure.c_str());
        }
        return failures_.empty() ? 0 : 1;
    }

private:
    struct Template {
        std::string state;
        fs::path folder;
        std::string expected;
    };

    // recover → fill staging → sync staging → activate → commit on a folder holding the previous bundle.
    void killAtEveryCallOfTheSwap() {
        sequenceKills_ = killAtEveryCall("sequence", [this] { return freshFolder(); }, std::nullopt);
    }

    // recover() itself, from every distinct state that a kill of the swap left.
    void killAtEveryCallOfRecovery() {
        const std::vector<Template> templates = templates_;
        for (const Template& state : templates) {
            std::printf("state left by a kill: %s → %s\n", state.state.c_str(), state.expected.c_str());
            recoveryKills_ += killAtEveryCall("recover", [&] { return copyOf(state.folder); }, state.expected);
        }
    }

    // For each system call of the run after its begin marker: kill at its first call, its second,
    // … up to one past its last call, which must end unkilled. The runs are independent, so they
    // go in parallel.
    int killAtEveryCall(const std::string& mode, const std::function<fs::path()>& prepare,
                        std::optional<std::string> expected) {
        const fs::path folder = prepare();
        const fs::path log = folder.string() + ".log";
        const Exit complete = run(strace(log, mode, folder, std::nullopt));
        const Trace trace = readTrace(log);
        if (complete.killed || complete.code != 0 || trace.afterBegin.empty()) {
            fail("unkilled " + mode + " run failed with " + std::to_string(complete.code) + " or left no trace");
            return 0;
        }
        check(folder, expected.value_or("new"), mode + " unkilled", false);

        std::map<std::string, std::pair<int, int>> range;  // first and last number of each call
        for (const Call& call : trace.afterBegin) {
            auto [found, added] = range.try_emplace(call.name, call.number, call.number);
            found->second.second = call.number;
        }
        std::vector<Call> jobs;
        for (const auto& [name, numbers] : range) {
            for (int when = numbers.first; when <= numbers.second + 1; ++when) {
                jobs.push_back({name, when});
            }
        }
        std::atomic<int> kills = 0;
        parallelFor(jobs.size(), [&](std::size_t index) {
            const Call& job = jobs[index];
            const bool pastTheLast = job.number > range.at(job.name).second;
            const fs::path killedFolder = prepare();
            const fs::path killedLog = killedFolder.string() + ".log";
            const Exit exit =
                run(strace(killedLog, mode, killedFolder, job.name + ":signal=KILL:when=" + std::to_string(job.number)));
            const std::string context = mode + " killed at " + job.name + " #" + std::to_string(job.number);
            if (!exit.killed) {
                if (exit.code != 0 || !pastTheLast) {
                    fail(context + ": the run ended unkilled with " + std::to_string(exit.code));
                }
                check(killedFolder, expected.value_or("new"), context + " (ended unkilled)", false);
                return;
            }
            if (pastTheLast) {
                fail(context + ": killed past the last call the unkilled run made");
            }
            ++kills;
            const Trace killedTrace = readTrace(killedLog);
            check(killedFolder, expected.value_or(killedTrace.committed ? "new" : "previous"), context, true);
        });
        return kills;
    }

    static void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
        // A few workers only: the suite runs beside other tests.
        const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        std::atomic<std::size_t> next = 0;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) {
            threads.emplace_back([&] {
                for (std::size_t index; (index = next++) < count;) {
                    body(index);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    // Timed kills at a random moment between the helper's begin and end marks.
    void killAtRandomMoments(int needed) {
        // The fastest of a few whole runs, so that a busy machine does not stretch the window
        // past the end of the swap.
        auto window = std::chrono::nanoseconds::max();
        for (int i = 0; i < 5; ++i) {
            const fs::path folder = freshFolder();
            window = std::min(window, timedRun(folder, std::nullopt));
            check(folder, "new", "random calibration", false);
        }
        std::uniform_int_distribution<long long> delay(0, window.count());
        for (int attempts = 0; randomKills_ < needed && attempts < 20 * needed; ++attempts) {
            const fs::path folder = freshFolder();
            timedRun(folder, std::chrono::nanoseconds(delay(random_)));
        }
        std::printf("random moments: window %lld µs after the begin mark, seed %u\n",
                    static_cast<long long>(window.count() / 1000), seed_);
    }

    // Runs the helper directly; kills it `delay` after its begin mark, or times it when no delay.
    std::chrono::nanoseconds timedRun(const fs::path& folder, std::optional<std::chrono::nanoseconds> delay) {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        platform::UniqueFd reader(pipeEnds[0]);
        const pid_t pid = [&] {
            platform::UniqueFd writer(pipeEnds[1]);
            return start({helper_.string(), "sequence", folder.string()}, writer.get());
        }();
        char mark = 0;
        const bool begun = ::read(reader.get(), &mark, 1) == 1 && mark == 'B';
        const auto begin = std::chrono::steady_clock::now();
        if (delay && begun) {
            std::this_thread::sleep_for(*delay);
            ::kill(pid, SIGKILL);
        } else {
            while (::read(reader.get(), &mark, 1) == 1 && mark != 'E') {
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        const Exit exit = waitFor(pid);
        if (!delay) {
            if (exit.killed || exit.code != 0) {
                fail("unkilled timed run failed with " + std::to_string(exit.code));
            }
            return elapsed;
        }
        if (exit.killed) {
            ++randomKills_;
            // The swap is committed once the previous bundle has left backup while the new one is
            // installed.
            const bool committed = crashtest::identify(folder / "Pendrel.app") == "new" &&
                                   crashtest::identify(folder / ".Pendrel.backup") == "absent";
            check(folder, committed ? "new" : "previous", "random kill", true);
        } else {
            check(folder, "new", "random kill (ended unkilled)", false);
        }
        return elapsed;
    }

    std::vector<std::string> strace(const fs::path& log, const std::string& mode, const fs::path& folder,
                                     const std::optional<std::string>& inject) const {
        // The calls that reach the file system. (--seccomp-bpf would spare the stops at the others,
        // but strace 6.1 then no longer injects the signal.)
        std::vector<std::string> command{"strace", "-f", "-q", "-o", log.string(), "-e",
                                         "trace=%file,read,write,pread64,close,getdents64,fstat,lseek,fcntl,"
                                         "ftruncate,fsync,fdatasync,syncfs"};
        if (inject) {
            command.insert(command.end(), {"-e", "inject=" + *inject});
        }
        command.insert(command.end(), {"--", helper_.string(), mode, folder.string()});
        return command;
    }

    fs::path freshFolder() {
        const fs::path folder = root_ / ("run-" + std::to_string(++runs_));
        fs::create_directory(folder);
        crashtest::writeBundle(folder / "Pendrel.app", "previous");
        return folder;
    }

    fs::path copyOf(const fs::path& state) {
        const fs::path folder = root_ / ("run-" + std::to_string(++runs_));
        fs::copy(state, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return folder;
    }

    // A fresh recover() must leave exactly one complete bundle, `expected`, and nothing else.
    // `afterKill` marks a folder left by a kill: its state is kept as a starting point for
    // interrupting recover(), and its outcome is counted.
    void check(const fs::path& folder, const std::string& expected, const std::string& context, bool afterKill) {
        const std::string state = "install=" + crashtest::identify(folder / "Pendrel.app") +
                                  " staging=" + crashtest::identify(folder / ".Pendrel.staging") +
                                  " backup=" + crashtest::identify(folder / ".Pendrel.backup");
        if (afterKill) {
            std::lock_guard lock(mutex_);
            if (seenStates_.insert(state).second) {
                templates_.push_back({state, copyOf(folder), expected});
            }
        }
        std::vector<std::string> warnings;
        try {
            engine::Replacement(folder / "Pendrel.app", [&](const std::string& warning) { warnings.push_back(warning); })
                .recover();
        } catch (const std::exception& error) {
            fail(context + " [" + state + "]: recover() failed: " + error.what());
        }
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(folder)) {
            entries.push_back(entry.path().filename().string());
        }
        const std::string found = crashtest::identify(folder / "Pendrel.app");
        {
            std::lock_guard lock(mutex_);
            ++recoveries_;
            if (afterKill && (found == "previous" || found == "new") && entries.size() == 1) {
                ++found_[found];
            }
            siblingsLeft_ += static_cast<int>(entries.size()) - (found == "absent" ? 0 : 1);
        }
        if (entries != std::vector<std::string>{"Pendrel.app"} || found != expected || !warnings.empty()) {
            std::string listing;
            for (const std::string& entry : entries) {
                listing += " " + entry;
            }
            fail(context + " [" + state + "]: after recover() the folder holds" + listing + ", the bundle is " +
                 found + ", expected " + expected);
        }
        fs::remove_all(folder);
        fs::remove(folder.string() + ".log");
    }

    void fail(const std::string& failure) {
        std::lock_guard lock(mutex_);
        if (failures_.size() < 50) {
            failures_.push_back(failure);
        }
    }

    fs::path helper_;
    unsigned seed_;
    std::mt19937 random_;
    testsupport::TemporaryFolder temporary_;
    fs::path root_ = temporary_.path();
    std::atomic<int> runs_ = 0;
    std::mutex mutex_;  // guards what check() and fail() record from the workers
    int sequenceKills_ = 0;
    int recoveryKills_ = 0;
    int randomKills_ = 0;
    int recoveries_ = 0;
    int siblingsLeft_ = 0;
    std::map<std::string, int> found_;
    std::set<std::string> seenStates_;
    std::vector<Template> templates_;
    std::vector<std::string> failures_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s HELPER [SEED]\n", argv[0]);
        return 2;
    }
    // LeakSanitizer cannot run under a tracer, and a killed helper leaks by design.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
    const unsigned seed = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : std::random_device{}();
    try {
        return Driver(fs::absolute(argv[1]), seed).main();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "replacement_crash_driver: %s\n", error.what());
        return 1;
    }
}
