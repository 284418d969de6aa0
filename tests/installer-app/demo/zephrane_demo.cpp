// The demo behind scripts/demo: a first install and an update of the launcher by the packaged
// Zephrane, each in a real window, inside a sandbox that stays on disk afterwards.
//
//   zephrane-demo PACKAGE_SCRIPT BUILD_FOLDER SANDBOX_FOLDER
//
// The sandbox holds a home folder, a system root with stand-in signing and opening tools, the
// local HTTPS update server with its throwaway CA, and a signing key. The program publishes
// Pendrel 1.0.0, packages Zephrane.app for the sandbox's configuration, runs it for a first
// install, starts a stand-in for the installed launcher, publishes 1.1.0 and runs Zephrane again
// for an update over the running launcher. It prints what each run left behind and saves
// screenshots of the display while Zephrane runs. Exits 0 only when both runs succeeded.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/property_list.h"
#include "tests/support/install_sandbox.h"
#include "tests/support/launcher_stand_in.h"
#include "tests/support/release_builder.h"
#include "tests/support/temporary_folder.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string instance = "demo";
const std::string shortcutName = "Pendrel Demo.app";
// Long enough for a failed attempt to show itself in a screenshot before the demo gives up.
constexpr auto runLimit = 120s;
constexpr auto shotInterval = 400ms;

void section(const std::string& title) {
    std::cout << "\n== " << title << " ==\n";
}

// The archive arrives in slices, so the window shows the download for a few seconds.
testsupport::TestResponse slowArchive() {
    testsupport::TestResponse response;
    response.chunkSize = 256 * 1024;
    response.chunkDelaySeconds = 0.15;
    return response;
}

std::vector<std::string> environmentWithHome(const fs::path& home) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "HOME=", 5) != 0) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back("HOME=" + home.string());
    return variables;
}

void screenshot(const fs::path& file) {
    const std::string command = "import -silent -window root " + testsupport::shellQuote(file.string()) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::cout << "(no screenshot: " << file.filename().string() << ")\n";
    }
}

// Runs the packaged installer with `home` as its home folder until it quits by itself, taking a
// screenshot every few hundred milliseconds. Returns its exit status, or -1 when it had to be
// stopped after the time limit or died of a signal.
int runInstaller(const fs::path& executable, const fs::path& home, const fs::path& shots, const std::string& label) {
    std::vector<std::string> variables = environmentWithHome(home);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()); error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    std::cout << "Zephrane started (process " << pid << ")\n" << std::flush;

    const auto deadline = std::chrono::steady_clock::now() + runLimit;
    int shot = 0;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::cout << "Zephrane did not finish within " << runLimit.count() << " s; stopping it\n";
            screenshot(shots / (label + "-timeout.png"));
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
            return -1;
        }
        char name[64];
        std::snprintf(name, sizeof name, "%s-%02d.png", label.c_str(), ++shot);
        screenshot(shots / name);
        std::this_thread::sleep_for(shotInterval);
    }
    std::cout << "Zephrane quit by itself after the attempt; " << shot << " screenshot(s) in " << shots.string()
              << "\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void printFile(const fs::path& file) {
    std::cout << "--- " << file.string() << "\n" << testsupport::readFile(file);
    std::cout << "---\n";
}

fs::path newestLog(const fs::path& home) {
    std::set<fs::path> logs;
    std::error_code error;
    for (fs::directory_iterator entry(home / "Library/Logs/QuillmereInstaller", error), end; !error && entry != end;
         entry.increment(error)) {
        logs.insert(entry->path());
    }
    if (logs.empty()) {
        throw std::runtime_error("the installer wrote no log");
    }
    return *logs.rbegin();
}

void printState(testsupport::InstallSandbox& sandbox) {
    section("install log");
    printFile(newestLog(sandbox.home()));

    section("installed launcher");
    std::cout << sandbox.installPath().string() << ": version "
              << testsupport::InstallSandbox::versionAt(sandbox.installPath()) << "\n";
    std::cout << "Applications folder:";
    for (const std::string& entry : sandbox.applicationsEntries()) {
        std::cout << " [" << entry << "]";
    }
    std::cout << "\n";

    section("instance files");
    const fs::path data = sandbox.home() / "Library/Application Support/Quillmere/data";
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::cout << file.string() << " (" << fs::file_size(file) << " bytes)";
        if (file.extension() == ".json") {
            std::cout << ": " << testsupport::readFile(file);
        }
        std::cout << "\n";
    }

    section("shortcut");
    const fs::path shortcut = sandbox.applications() / shortcutName;
    const platform::PropertyList info = platform::PropertyList::read(shortcut / "Contents/Info.plist");
    std::cout << shortcut.string() << ": CFBundleExecutable " << info.string("CFBundleExecutable").value_or("?")
              << ", QuillmereInstanceID " << info.string("QuillmereInstanceID").value_or("?") << "\n";

    section("launcher starts requested through the stand-in /usr/bin/open");
    for (const std::vector<std::string>& call : sandbox.systemRoot().calls("/usr/bin/open")) {
        std::cout << "open";
        for (const std::string& argument : call) {
            std::cout << " " << testsupport::shellQuote(argument);
        }
        std::cout << "\n";
    }
}

int demo(const fs::path& packageScript, const fs::path& build, const fs::path& sandboxFolder) {
    // Every folder of the sandbox lies in the demo's folder and stays there for inspection.
    setenv("TMPDIR", sandboxFolder.c_str(), 1);
    testsupport::TemporaryFolder::keepAll();
    const fs::path shots = sandboxFolder / "screenshots";
    fs::create_directories(shots);

    section("sandbox");
    testsupport::InstallSandbox sandbox;
    engine::ProductConfiguration configuration = sandbox.configuration();
    configuration.instanceId = instance;
    configuration.launcherBundleName = shortcutName;
    const fs::path input = sandboxFolder / "package-input";
    fs::create_directories(input);
    testsupport::writeFile(input / "config.json", configuration.encode());
    std::cout << "home:          " << sandbox.home().string() << "\n"
              << "system root:   " << sandbox.systemRoot().path().string() << "\n"
              << "update server: " << sandbox.server().url("/manifest.json") << "\n"
              << "public key:    " << sandbox.key().publicKeyFile().string() << "\n";

    section("package Zephrane.app");
    testsupport::runShell(testsupport::shellQuote(packageScript.string()) + " --build " +
                          testsupport::shellQuote(build.string()) + " --config " +
                          testsupport::shellQuote((input / "config.json").string()) + " --icon " +
                          testsupport::shellQuote((sandbox.resources() / "icon.png").string()) + " --instance " +
                          instance + " --version 1.0.0 " + testsupport::shellQuote((sandboxFolder / "installer").string()));
    const fs::path installer = sandboxFolder / "installer/Zephrane.app/Contents/MacOS/Zephrane";

    testsupport::ReleaseBundle release;
    release.fillerBytes = 6 * 1024 * 1024;
    release.version = "1.0.0";
    section("publish Pendrel 1.0.0, first install");
    sandbox.publish(release, slowArchive());
    const int first = runInstaller(installer, sandbox.home(), shots, "first-install");
    printState(sandbox);
    if (first != 0 || testsupport::InstallSandbox::versionAt(sandbox.installPath()) != "1.0.0") {
        std::cout << "\nThe first install failed (status " << first << ").\n";
        return 1;
    }

    section("start the installed launcher (a stand-in process)");
    testsupport::LauncherStandIn launcher(sandbox.installPath() / "Contents/MacOS/Pendrel", testsupport::OnTerm::Exit);
    std::cout << "launcher stand-in running as process " << launcher.pid() << " from "
              << (sandbox.installPath() / "Contents/MacOS/Pendrel").string() << "\n";

    release.version = "1.1.0";
    section("publish Pendrel 1.1.0, update over the running launcher");
    sandbox.publish(release, slowArchive());
    const int update = runInstaller(installer, sandbox.home(), shots, "update");
    printState(sandbox);
    const int signal = launcher.endingSignal();
    std::cout << "\nlauncher stand-in " << launcher.pid() << ": "
              << (signal > 0 ? std::string("ended by ") + strsignal(signal) : std::string("still running")) << "\n";
    if (update != 0 || testsupport::InstallSandbox::versionAt(sandbox.installPath()) != "1.1.0") {
        std::cout << "\nThe update failed (status " << update << ").\n";
        return 1;
    }

    section("done");
    std::cout << "Both runs succeeded: Pendrel 1.0.0 installed, then updated to 1.1.0.\n"
              << "Screenshots: " << shots.string() << "\n"
              << "Sandbox left in place: " << sandboxFolder.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: zephrane-demo PACKAGE_SCRIPT BUILD_FOLDER SANDBOX_FOLDER\n";
        return 2;
    }
    try {
        return demo(argv[1], argv[2], argv[3]);
    } catch (const std::exception& failure) {
        std::cerr << "demo: " << failure.what() << "\n";
        return 1;
    }
}
