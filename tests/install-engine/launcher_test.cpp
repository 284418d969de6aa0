#include "install-engine/launcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "platform/application_opener.h"
#include "tests/support/failure_message.h"
#include "tests/support/launcher_stand_in.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_system_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::CancellationError;
using engine::InstallProgress;
using engine::Launcher;
using platform::UserProcess;
using testsupport::TemporaryFolder;
using testsupport::failureMessage;
using testsupport::OnTerm;
using testsupport::TestSystemRoot;

namespace {

const std::string kListFailure = "실행 중인 앱 목록을 확인할 수 없습니다.";
const std::string kRestarted = "런처가 다시 실행되었습니다. 종료한 뒤 재시도해 주세요.";
const std::string kNotStopped = "런처가 종료되지 않았습니다. 직접 종료한 뒤 재시도해 주세요.";
// The only progress report expected while stop waits for processes to end.
const InstallProgress kWaiting("런처 종료 대기 중…", std::nullopt, false);

// A running copy of the stand-in launcher process at a given path.
using StandIn = testsupport::LauncherStandIn;

// A force-confirmation callback that records when it was asked and gives a fixed answer.
struct Question {
    bool answer = false;
    std::function<void()> whenAsked;
    std::vector<std::chrono::steady_clock::time_point> asked;

    // The lambda captures this, so the Question must outlive the Launcher that holds the callback.
    // The fixture member does.
    std::function<bool()> callback() {
        return [this] {
            asked.push_back(std::chrono::steady_clock::now());
            if (whenAsked) {
                whenAsked();
            }
            return answer;
        };
    }
};

class LauncherTest : public ::testing::Test {
protected:
    fs::path app(const fs::path& bundle) const { return bundle / "Contents/MacOS/Pendrel"; }
    fs::path backend(const fs::path& bundle) const { return bundle / "Contents/Resources/backend/quillmere-back"; }

    void stop(Launcher& launcher) {
        // Every progress report is kept, so tests can count them and compare each one to kWaiting.
        launcher.stop(cancellation, [this](const InstallProgress& report) { reports.push_back(report); });
    }

    TestSystemRoot root;
    TemporaryFolder home;
    fs::path install = home / "Applications/Pendrel.app";
    engine::Cancellation cancellation;
    std::vector<InstallProgress> reports;
    Question question;
};

TEST_F(LauncherTest, GlobalBundleIsTheSameNameUnderTheSystemApplicationsFolder) {
    // A trailing slash on the install path is dropped, since install() must equal the path without
    // it.
    Launcher launcher(install.string() + "/", question.callback());
    EXPECT_EQ(launcher.install(), install);
    EXPECT_EQ(launcher.global(), root.pathOf("/Applications/Pendrel.app"));
}

// With no matching process, stop never waits, so there is neither a report nor a question.
TEST_F(LauncherTest, NothingRunningReturnsAtOnceWithoutReportOrQuestion) {
    Launcher launcher(install, question.callback());
    stop(launcher);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(question.asked.empty());
    EXPECT_NO_THROW(launcher.ensureStopped());
}

TEST_F(LauncherTest, StopsAnApplicationAndBackendThatQuitWhenAsked) {
    StandIn application(app(install), OnTerm::Exit);
    StandIn server(backend(install), OnTerm::Exit);
    Launcher launcher(install, question.callback());
    stop(launcher);
    EXPECT_EQ(application.endingSignal(), SIGTERM);
    EXPECT_EQ(server.endingSignal(), SIGTERM);
    ASSERT_FALSE(reports.empty());
    for (const InstallProgress& report : reports) {
        EXPECT_EQ(report, kWaiting);
    }
    EXPECT_TRUE(question.asked.empty());
    EXPECT_NO_THROW(launcher.ensureStopped());
}

TEST_F(LauncherTest, StopsTheBundleOfTheSameNameInTheSystemApplicationsFolder) {
    StandIn global(app(root.pathOf("/Applications/Pendrel.app")), OnTerm::Exit);
    Launcher launcher(install, question.callback());
    // A matching process still running makes ensureStopped fail with kRestarted, even though this
    // Launcher never started it.
    EXPECT_EQ(failureMessage([&] { launcher.ensureStopped(); }), kRestarted);
    stop(launcher);
    EXPECT_EQ(global.endingSignal(), SIGTERM);
    EXPECT_FALSE(reports.empty());
}

TEST_F(LauncherTest, StopsProcessesStartedThroughALinkedHomeFolderOrSystemRoot) {
    // The system reports executables by their resolved paths; the bundles are given through links.
    TemporaryFolder links;
    fs::create_directory_symlink(home.path(), links / "home");
    fs::create_directory_symlink(root.path(), links / "root");
    // Points the system root at a link, so the global bundle's path also passes through a link.
    testsupport::ScopedEnvironmentVariable linkedRoot("QUILLMERE_SYSTEM_ROOT", (links / "root").string());
    const fs::path linkedInstall = links / "home/Applications/Pendrel.app";
    Launcher launcher(linkedInstall, question.callback());
    ASSERT_EQ(launcher.global(), links / "root/Applications/Pendrel.app");

    StandIn application(app(linkedInstall), OnTerm::Exit);
    StandIn server(backend(linkedInstall), OnTerm::Exit);
    StandIn global(app(launcher.global()), OnTerm::Exit);
    // Matching must resolve links in the given paths, because the process list shows resolved
    // ones.
    EXPECT_EQ(failureMessage([&] { launcher.ensureStopped(); }), kRestarted);
    stop(launcher);
    EXPECT_EQ(application.endingSignal(), SIGTERM);
    EXPECT_EQ(server.endingSignal(), SIGTERM);
    EXPECT_EQ(global.endingSignal(), SIGTERM);
    EXPECT_FALSE(reports.empty());
    EXPECT_NO_THROW(launcher.ensureStopped());
}

TEST_F(LauncherTest, StopsProcessesWhoseExecutableWasReplacedOrRemoved) {
    enum class Change { Replaced, Removed };
    for (Change change : {Change::Replaced, Change::Removed}) {
        const char* name = change == Change::Replaced ? "replaced" : "removed";
        StandIn application(app(install), OnTerm::Exit);
        StandIn server(backend(install), OnTerm::Exit);
        // Each running process keeps its old executable while its path now names a new file or
        // nothing at all. Matching still has to recognise it as the bundle's.
        for (const fs::path& executable : {app(install), backend(install)}) {
            if (change == Change::Replaced) {
                // As an update does: a new file renamed over the running one.
                const fs::path update = executable.string() + ".new";
                fs::copy_file(StandIn::program(), update);
                fs::rename(update, executable);
            } else {
                fs::remove(executable);
            }
        }
        Launcher launcher(install, question.callback());
        EXPECT_EQ(failureMessage([&] { launcher.ensureStopped(); }), kRestarted) << name;
        stop(launcher);
        EXPECT_EQ(application.endingSignal(), SIGTERM) << name;
        EXPECT_EQ(server.endingSignal(), SIGTERM) << name;
        EXPECT_TRUE(question.asked.empty()) << name;
    }
}

TEST_F(LauncherTest, MatchesOnlyExecutablesOfTheApplicationAndTheBackend) {
    struct Case {
        std::string relative;  // below the home folder
        bool matched;
    };
    // Matched paths are any executable somewhere under the bundle's Contents/MacOS folders,
    // including a nested app's, plus the backend at its exact path. Lookalike bundle names, other
    // folders and a longer backend name do not match.
    const Case cases[] = {
        {"Applications/Pendrel.app/Contents/MacOS/Pendrel", true},
        {"Applications/Pendrel.app/Contents/MacOS/Helper", true},
        {"Applications/Pendrel.app/Contents/Resources/backend/quillmere-back", true},
        {"Applications/Pendrel.app/Contents/Frameworks/Nested.app/Contents/MacOS/Nested", true},
        {"Applications/Pendrel.app/Contents/Library/LoginItems/agent", false},
        {"Applications/Pendrel.app/Contents/Resources/quillmere-back", false},
        {"Applications/Pendrel.app/Contents/Resources/backend/quillmere-back-old", false},
        {"Applications/Pendrel.app.old/Contents/MacOS/Pendrel", false},
        {"Applications/Pendrel.apps/Contents/Resources/backend/quillmere-back", false},
        {"Applications/Other.app/Contents/MacOS/Pendrel", false},
    };
    Launcher launcher(install, question.callback());
    for (const Case& c : cases) {
        StandIn process(home / c.relative, OnTerm::Exit);
        // failureMessage gives "(no failure)" when the call doesn't throw.
        EXPECT_EQ(failureMessage([&] { launcher.ensureStopped(); }), c.matched ? kRestarted : "(no failure)")
            << c.relative;
    }
}

TEST_F(LauncherTest, DecliningToForceFailsWithCancellationAndKillsNothing) {
    StandIn stubborn(app(install), OnTerm::Ignore);
    Launcher launcher(install, question.callback());
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(stop(launcher), CancellationError);
    ASSERT_EQ(question.asked.size(), 1u);
    // By default the question comes only after at least 5 seconds of waiting.
    EXPECT_GE(question.asked[0] - started, 5s);
    EXPECT_TRUE(stubborn.running());
    // Declining leaves the process running, so ensureStopped still reports it.
    EXPECT_EQ(failureMessage([&] { launcher.ensureStopped(); }), kRestarted);
}

TEST_F(LauncherTest, AgreeingToForceKillsWhatIgnoresTheRequestAndStops) {
    StandIn stubborn(app(install), OnTerm::Ignore);
    StandIn stubbornBackend(backend(install), OnTerm::Ignore);
    question.answer = true;
    Launcher launcher(install, question.callback());
    auto started = std::chrono::steady_clock::now();
    stop(launcher);
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_GE(question.asked[0] - started, 5s);
    EXPECT_EQ(stubborn.endingSignal(), SIGKILL);
    EXPECT_EQ(stubbornBackend.endingSignal(), SIGKILL);
    EXPECT_NO_THROW(launcher.ensureStopped());
}

TEST_F(LauncherTest, CancellationBeforeACycleOrAfterAgreeingKillsNothing) {
    StandIn stubborn(app(install), OnTerm::Ignore);
    // Set before the first cycle.
    engine::Cancellation cancelled;
    cancelled.cancel();
    // A zero question delay makes the question come on the first cycle. Even then a pre-set
    // cancellation throws before any question.
    Launcher launcher(install, question.callback(), {.questionDelay = 0ns});
    EXPECT_THROW(launcher.stop(cancelled, {}), CancellationError);
    EXPECT_TRUE(question.asked.empty());
    // Set while the user is being asked, who then agrees.
    question.answer = true;
    // Cancelled during the question: the agreed answer is ignored and nothing is killed.
    question.whenAsked = [this] { cancellation.cancel(); };
    EXPECT_THROW(stop(launcher), CancellationError);
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(stubborn.running());
}

TEST_F(LauncherTest, LaunchOpensTheInstalledBundleAsANewInstance) {
    root.installRecordingTool("/usr/bin/open");
    Launcher launcher(install, question.callback());
    launcher.launch("work-1");
    launcher.launch(std::nullopt);
    launcher.launch("");
    using Arguments = std::vector<std::string>;
    // Each launch opens a new instance of the bundle. Only a non-empty identifier adds the
    // --instance arguments, so an empty string and nullopt give the same call.
    EXPECT_EQ(root.calls("/usr/bin/open"),
              (std::vector<Arguments>{{"-n", "-a", install.string(), "--args", "--instance", "work-1"},
                                      {"-n", "-a", install.string(), "--args"},
                                      {"-n", "-a", install.string(), "--args"}}));
}

TEST_F(LauncherTest, LaunchFailurePassesThroughUnchanged) {
    root.installRecordingTool("/usr/bin/open");
    root.setBehaviour("/usr/bin/open", 1, "LSOpenURLsWithRole() failed\n");
    Launcher launcher(install, question.callback());
    try {
        launcher.launch("work-1");
        FAIL() << "no error";
    } catch (const platform::ApplicationOpenError& error) {
        // The message is the opener's own, carrying its command, exit status and output with the
        // trailing newline trimmed.
        EXPECT_EQ(std::string(error.what()),
                  "open -n -a " + install.string() + ": exit status 1: LSOpenURLsWithRole() failed");
    }
}

// Where real processes cannot produce a case: a process list that answers from a script, and
// signals that are recorded (and fail as told) instead of sent.
class ScriptedProcesses : public platform::UserProcesses, public platform::RunningApplications {
public:
    // Called with the number of earlier listings.
    std::function<std::optional<std::vector<UserProcess>>(int)> script;
    // Signals missing from errors succeed and return 0.
    std::map<int, int> errors;  // signal → errno to answer
    std::vector<std::pair<pid_t, int>> signals;
    std::vector<pid_t> quitRequests;
    int listings = 0;

    // The listing count goes up on every call, so scripts can answer scan by scan.
    std::optional<std::vector<UserProcess>> list() override { return script(listings++); }
    int signal(pid_t pid, int signal) override {
        signals.emplace_back(pid, signal);
        auto error = errors.find(signal);
        return error == errors.end() ? 0 : error->second;
    }
    // Application quit requests. The app process (101) is asked this way, while the backend (102)
    // gets SIGTERM through signal.
    bool terminate(pid_t pid) override {
        quitRequests.push_back(pid);
        return true;
    }
};

class LauncherScriptedTest : public LauncherTest {
protected:
    // A short cycle pause, an immediate question and a 100 ms forcing grace keep the scripted
    // waits brief.
    Launcher launcher() {
        return Launcher(install, question.callback(),
                        {.processes = &scripted, .applications = &scripted, .cyclePause = 5ms,
                         .questionDelay = 0ns, .forcingGrace = 100ms});
    }

    UserProcess appProcess{101, (install / "Contents/MacOS/Pendrel").string()};
    UserProcess backendProcess{102, (install / "Contents/Resources/backend/quillmere-back").string()};
    ScriptedProcesses scripted;
};

TEST_F(LauncherScriptedTest, UnreadableOrFullProcessListFailsEveryScan) {
    // A missing list, and a list that fills kMaxProcesses, both count as unreadable, for stop and
    // for ensureStopped alike.
    for (size_t count : {size_t{0}, platform::UserProcesses::kMaxProcesses}) {
        scripted.script = [&](int) -> std::optional<std::vector<UserProcess>> {
            if (count == 0) {
                return std::nullopt;
            }
            return std::vector<UserProcess>(count, UserProcess{7, "/usr/bin/other"});
        };
        Launcher subject = launcher();
        EXPECT_EQ(failureMessage([&] { stop(subject); }), kListFailure) << count;
        EXPECT_EQ(failureMessage([&] { subject.ensureStopped(); }), kListFailure) << count;
    }
    // A list one slot short of full is still read.
    scripted.script = [](int) {
        return std::vector<UserProcess>(platform::UserProcesses::kMaxProcesses - 1, UserProcess{7, "/usr/bin/other"});
    };
    EXPECT_NO_THROW(launcher().ensureStopped());
}

TEST_F(LauncherScriptedTest, ListFailureWhileForcingPassesThrough) {
    question.answer = true;
    // The first scan finds the app, and the fresh scan taken after agreeing fails. The error
    // passes through before any SIGKILL.
    scripted.script = [&](int call) -> std::optional<std::vector<UserProcess>> {
        if (call == 0) {
            return std::vector<UserProcess>{appProcess};
        }
        return std::nullopt;
    };
    Launcher subject = launcher();
    EXPECT_EQ(failureMessage([&] { stop(subject); }), kListFailure);
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(std::none_of(scripted.signals.begin(), scripted.signals.end(),
                             [](auto& sent) { return sent.second == SIGKILL; }));
}

TEST_F(LauncherScriptedTest, StillListedAfterForcingFailsAfterTheGrace) {
    question.answer = true;
    // The processes never leave the list, so the stop ends with kNotStopped once the forcing grace
    // has passed.
    scripted.script = [&](int) { return std::vector<UserProcess>{appProcess, backendProcess}; };
    Launcher subject = launcher();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureMessage([&] { stop(subject); }), kNotStopped);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    // Each process asked once for the whole stop, however many cycles it survived; the question
    // asked once; SIGKILL once to each.
    EXPECT_GT(scripted.listings, 4);
    EXPECT_EQ(scripted.quitRequests, std::vector<pid_t>{101});
    EXPECT_EQ(scripted.signals,
              (std::vector<std::pair<pid_t, int>>{{102, SIGTERM}, {101, SIGKILL}, {102, SIGKILL}}));
    EXPECT_EQ(question.asked.size(), 1u);
    // One report per listing, except the two fresh scans taken just before each SIGKILL.
    EXPECT_EQ(reports.size(), static_cast<size_t>(scripted.listings - 2));  // forcing rescans twice
}

TEST_F(LauncherScriptedTest, ForcingKillsOnlyWhatIsStillListedWithTheSameIdentifierAndPath) {
    question.answer = true;
    UserProcess reused{101, (install / "Contents/MacOS/Helper").string()};
    UserProcess replaced{102, (install / "Contents/MacOS/Other").string()};
    // A process is killed only if a fresh scan still lists the same ID at the same path. ID 101
    // now names Helper, so it is spared. ID 102 is still the backend, so it gets SIGKILL. When 102
    // reappears at another bundle path it gets no second request, and the empty list at call 4
    // ends the stop.
    scripted.script = [&](int call) {
        switch (call) {
        case 0:  // the cycle's scan
            return std::vector<UserProcess>{appProcess, backendProcess};
        case 1:  // fresh scan before killing 101: its identifier now names another executable
            return std::vector<UserProcess>{reused, backendProcess};
        case 2:  // fresh scan before killing 102: still the backend
            return std::vector<UserProcess>{reused, backendProcess};
        case 3:  // the next cycle: 102 names another executable of the bundle now
            return std::vector<UserProcess>{replaced};
        default:
            return std::vector<UserProcess>{};
        }
    };
    Launcher subject = launcher();
    stop(subject);
    EXPECT_EQ(scripted.signals, (std::vector<std::pair<pid_t, int>>{{102, SIGTERM}, {102, SIGKILL}}));
    EXPECT_EQ(scripted.quitRequests, std::vector<pid_t>{101});
}

TEST_F(LauncherScriptedTest, SignalErrorsOtherThanAGoneProcessFail) {
    struct Case {
        int signal;
        int error;
        std::string expected;
    };
    // ESRCH means the process is already gone, so it isn't an error. EPERM fails, with different
    // messages for SIGTERM and SIGKILL.
    const Case cases[] = {
        {SIGTERM, ESRCH, "(no failure)"},
        {SIGTERM, EPERM, "backend를 종료할 수 없습니다."},
        {SIGKILL, ESRCH, "(no failure)"},
        {SIGKILL, EPERM, "프로그램을 종료할 수 없습니다."},
    };
    question.answer = true;
    for (const Case& c : cases) {
        scripted.errors = {{c.signal, c.error}};
        // The same scripted object serves each case, so the count is reset for the script's
        // numbering.
        scripted.listings = 0;
        scripted.script = [&](int call) {
            // Listed for the first three scans so both SIGTERM and the forced SIGKILL are reached,
            // then gone so the stop can end.
            return call < 3 ? std::vector<UserProcess>{backendProcess} : std::vector<UserProcess>{};
        };
        Launcher subject = launcher();
        EXPECT_EQ(failureMessage([&] { stop(subject); }), c.expected) << c.signal << " " << c.error;
    }
}

}  // namespace
