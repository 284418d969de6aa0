// Whole install attempts against the same work done by command-line tools.
//
// `attempt-bench MEGABYTES ROUNDS` publishes a signed release of about MEGABYTES MiB in the test
// sandbox, then alternates ROUNDS times between one real install attempt (run in a child process
// of its own, so that its peak resident memory is its own) and a shell doing the same work with
// `curl -o`, `minisign -V`, `tar -xzf` and `mv`, and prints one line with the ratio of the median
// times, the attempts' highest peak resident memory and the median time the launcher stays down.
//
// `attempt-bench --attempt CONFIG_JSON RESOURCES HOME LOG_FOLDER DOWN_TIME_FILE` is that child: one
// attempt. It writes to DOWN_TIME_FILE the seconds from the report "설치 파일 교체 중…", which
// follows the launcher's stop at once, to the report "설치 완료", made once the launcher has been
// started again.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "install-engine/installer.h"
#include "tests/support/install_sandbox.h"

extern char** environ;

namespace fs = std::filesystem;
using testsupport::shellQuote;

using bench::median;

namespace {

int runAttempt(char** argv) {
    try {
        auto log = std::make_shared<engine::InstallLog>(fs::path(argv[5]));
        engine::Installer installer(engine::ProductConfiguration::decode(argv[2]), argv[3], log, argv[4],
                                    [] { return false; });
        engine::Cancellation cancellation;
        std::optional<std::chrono::steady_clock::time_point> stopped;
        double downSeconds = -1;
        installer.run(cancellation, [&](const engine::InstallProgress& report) {
            const auto now = std::chrono::steady_clock::now();
            if (report.message() == "설치 파일 교체 중…") {
                stopped = now;
            } else if (report.message() == "설치 완료" && stopped) {
                downSeconds = std::chrono::duration<double>(now - *stopped).count();
            }
        });
        if (downSeconds < 0) {
            throw std::runtime_error("the attempt made no report of the swap and of its end");
        }
        std::ofstream(argv[6]) << downSeconds << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "attempt: " << error.what() << "\n";
        return 1;
    }
}

struct Measured {
    double seconds;
    long peakKibibytes;
    double downSeconds;
};

// Runs this program again as one attempt and measures it from start to reaping; the launcher's
// down time is what the attempt wrote to `downTimeFile`, its last argument.
Measured timedAttempt(const std::vector<std::string>& arguments, const fs::path& downTimeFile) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the attempt");
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the attempt failed");
    }
    double downSeconds = -1;
    if (!(std::ifstream(downTimeFile) >> downSeconds)) {
        throw std::runtime_error("the attempt reported no down time");
    }
    return {seconds, usage.ru_maxrss, downSeconds};
}

double timedShell(const std::string& script) {
    const auto start = std::chrono::steady_clock::now();
    testsupport::runShell("bash -ec " + shellQuote(script));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--attempt") == 0) {
        return runAttempt(argv);
    }
    if (argc != 3) {
        std::cerr << "usage: attempt-bench MEGABYTES ROUNDS\n";
        return 2;
    }
    const std::uintmax_t megabytes = std::stoull(argv[1]);
    const int rounds = std::stoi(argv[2]);

    testsupport::InstallSandbox sandbox;
    testsupport::ReleaseBundle release;
    release.version = "2.0.0";
    release.fillerBytes = megabytes * 1024 * 1024;
    const fs::path archive = sandbox.publish(release);
    const fs::path signature = archive.string() + ".minisig";
    testsupport::runShell("minisign -S -s " + shellQuote(sandbox.key().secretKeyFile()) + " -m " +
                          shellQuote(archive) + " -x " + shellQuote(signature) + " >/dev/null </dev/null");
    const std::string url = sandbox.server().url("/releases/" + archive.filename().string());

    testsupport::TemporaryFolder logs;
    const fs::path downTimeFile = logs / "down-time";
    const std::vector<std::string> attempt = {"--attempt", sandbox.configuration().encode(), sandbox.resources(),
                                              sandbox.home(), logs.path(), downTimeFile};

    // The same steps by hand, in a home of their own: download into a fresh work folder, check
    // the signature, unpack, move the bundle next to its place, swap it in, discard the old one.
    testsupport::TemporaryFolder peerHome;
    const fs::path applications = peerHome / "Applications";
    fs::create_directories(applications);
    const std::string peer =
        "cd " + shellQuote(applications) + "\n" +
        "work=$(mktemp -d .work-XXXXXX)\n"
        "curl -sS --cacert " + shellQuote(sandbox.server().caFile()) + " -o \"$work/release.tar.gz\" " +
        shellQuote(url) + "\n" +
        "minisign -Vq -p " + shellQuote(sandbox.key().publicKeyFile()) + " -x " + shellQuote(signature) +
        " -m \"$work/release.tar.gz\"\n"
        "mkdir \"$work/extracted\"\n"
        "tar -xzf \"$work/release.tar.gz\" -C \"$work/extracted\"\n"
        "mv \"$work/extracted/Pendrel.app\" .Pendrel.staging\n"
        "if [ -e Pendrel.app ]; then mv Pendrel.app .Pendrel.backup; fi\n"
        "mv .Pendrel.staging Pendrel.app\n"
        "rm -rf .Pendrel.backup \"$work\"\n";

    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> down;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
        const Measured measured = timedAttempt(attempt, downTimeFile);
        ours.push_back(measured.seconds);
        down.push_back(measured.downSeconds);
        peak = std::max(peak, measured.peakKibibytes);
        if (testsupport::InstallSandbox::versionAt(sandbox.installPath()) != release.version) {
            throw std::runtime_error("the attempt did not install the release");
        }
        theirs.push_back(timedShell(peer));
    }

    const double oursMedian = median(ours);
    const double theirsMedian = median(theirs);
    std::printf("attempt: ratio %.3f (ours %.3f s, peer curl -o + minisign -V + tar -xzf + mv %.3f s, %ju MiB "
                "release, median of %d; attempt peak RSS %.1f MiB; launcher down %.3f s)\n",
                oursMedian / theirsMedian, oursMedian, theirsMedian, megabytes, rounds, peak / 1024.0,
                median(down));
    return 0;
}
