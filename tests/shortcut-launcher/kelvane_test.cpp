/*
 * Tests the shortcut program that asks for a new instance of the launcher. The first set of tests
 * runs it in-process through a fixture that builds a bundle and a home in a temporary folder,
 * drives the Qt event loop, answers any alert and records each request made to the opener. The
 * second set runs the built bundle as a real process against a system root whose `open` records
 * its calls. A failure must end in an alert naming the cause and open nothing. A valid instance ID
 * must open the launcher exactly once, after which the program quits by itself.
 */
#include "shortcut-launcher/kelvane.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <thread>

#include "tests/support/encodings.h"
#include "tests/support/release_builder.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_system_root.h"

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;
using testsupport::writeFile;

namespace {

// Splices `instanceEntry` raw into the dictionary, so a test can give the key any type, give
// another key, or give no key at all.
std::string infoPlist(const std::string& instanceEntry) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>Kelvane</string>" +
           instanceEntry + "</dict></plist>\n";
}

// A shortcut bundle and a home in a temporary folder, and an opener that records its calls.
class KelvaneTest : public ::testing::Test {
protected:
    // Only the folders are made; the launcher bundle is added by installLauncher, so each test
    // decides whether it is present.
    void SetUp() override {
        fs::create_directories(bundle().contents() / "MacOS");
        fs::create_directories(home() / "Applications");
    }

    platform::MainBundle bundle() const { return {folder_ / "Kelvane.app"}; }
    fs::path home() const { return folder_ / "home"; }
    void setInstanceEntry(const std::string& entry) { writeFile(bundle().infoPlist(), infoPlist(entry)); }
    void installLauncher() { fs::create_directories(home() / "Applications/Pendrel.app/Contents"); }

    struct Outcome {
        bool alertShown = false;
        QString text;
        QString informativeText;
    };

    // Runs the program's sequence as main() does and answers the alert, if one appears.
    Outcome run(shortcut::Opener open) {
        shortcut::LaunchEnvironment environment{bundle(), home(), std::move(open)};
        shortcut::Kelvane kelvane(environment);
        Outcome outcome;
        QTimer poll;
        // Polls every 10 ms for a modal message box, because the alert runs its own modal loop.
        // The poll copies both texts and accepts the box, so the program can go on and quit.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                outcome.alertShown = true;
                outcome.text = alert->text();
                outcome.informativeText = alert->informativeText();
                alert->accept();
            }
        });
        poll.start(10);
        // The watchdog belongs to this run: a timer without an owner would outlive it and end
        // the event loop of a later one.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        // If the program has not quit after ten seconds, the loop ends with status 1, and the
        // check below reports that instead of the test hanging.
        watchdog.start(10000);
        // start is queued instead of called directly, so the alert and the quit both happen inside
        // exec().
        QTimer::singleShot(0, &kelvane, &shortcut::Kelvane::start);
        EXPECT_EQ(QApplication::exec(), 0) << "the program did not quit by itself";
        return outcome;
    }

    std::vector<std::pair<fs::path, std::vector<std::string>>> opened_;
    // Each call the program makes to the opener is appended as its path and arguments. Tests clear
    // the list before a run when they look at it.
    shortcut::Opener recordingOpener() {
        return [this](const fs::path& path, const std::vector<std::string>& arguments) {
            opened_.emplace_back(path, arguments);
        };
    }

    TemporaryFolder folder_;
};

}  // namespace

TEST_F(KelvaneTest, FailuresEndInTheAlertWithTheCauseAndStartNothing) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string info;  // empty: no property list at all
        bool launcherInstalled;
        std::string cause;
    };
    // Every way the instance ID can be unusable shows this same cause; a missing launcher has a
    // cause of its own.
    const std::string noInstance = "QuillmereInstanceID가 설정되지 않았습니다.";
    // A binary property list is the only way to store a string holding a NUL. The second such row
    // contains non-ASCII bytes, so it is written as UTF-16. An ID holding a NUL counts as unset
    // rather than being cut short at the NUL.
    auto binaryInfo = [](const std::string& instance) {
        return testsupport::binaryPlistOfStrings({{"CFBundleExecutable", "Kelvane"}, {"QuillmereInstanceID", instance}});
    };
    const Case cases[] = {
        {"no property list", "", true, noInstance},
        {"key missing", infoPlist("<key>Other</key><string>x</string>"), true, noInstance},
        {"not a string", infoPlist("<key>QuillmereInstanceID</key><integer>7</integer>"), true, noInstance},
        {"empty string", infoPlist("<key>QuillmereInstanceID</key><string></string>"), true, noInstance},
        {"string holding a NUL", binaryInfo("alpha\0beta"s), true, noInstance},
        {"UTF-16 string holding a NUL", binaryInfo("alpha\0\xC3\xA9"s), true, noInstance},
        {"launcher missing", infoPlist("<key>QuillmereInstanceID</key><string>alpha</string>"), false,
         "필수 파일이 누락되어 있습니다. 런처를 재설치 해주세요."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row first removes the property list and the launcher, so the rows stay independent
        // although they share one fixture.
        fs::remove(bundle().infoPlist());
        fs::remove_all(home() / "Applications/Pendrel.app");
        // An empty info field means that no property list is written at all.
        if (!c.info.empty()) {
            writeFile(bundle().infoPlist(), c.info);
        }
        if (c.launcherInstalled) {
            installLauncher();
        }
        opened_.clear();
        Outcome outcome = run(recordingOpener());
        EXPECT_TRUE(outcome.alertShown);
        // The heading is the same for every failure; only the informative text carries the cause.
        EXPECT_EQ(outcome.text.toStdString(), "런처를 실행할 수 없습니다.");
        EXPECT_EQ(outcome.informativeText.toStdString(), c.cause);
        EXPECT_TRUE(opened_.empty());
    }
}

TEST_F(KelvaneTest, OpenerErrorIsShownWithItsOwnText) {
    setInstanceEntry("<key>QuillmereInstanceID</key><string>alpha</string>");
    installLauncher();
    // An exception thrown by the opener becomes the same alert, with the exception's message as
    // the cause.
    Outcome outcome = run([](const fs::path&, const std::vector<std::string>&) {
        throw std::runtime_error("open failed: no application");
    });
    EXPECT_TRUE(outcome.alertShown);
    EXPECT_EQ(outcome.informativeText.toStdString(), "open failed: no application");
}

TEST_F(KelvaneTest, LinkToAnInstalledBundleCountsAsTheLauncherAndIsOpenedUnchanged) {
    // An ID of two spaces is not empty, and it is passed through untrimmed.
    setInstanceEntry("<key>QuillmereInstanceID</key><string>  </string>");
    fs::create_directories(folder_ / "elsewhere/Pendrel.app");
    // The symbolic link is opened by its own path in Applications, not by the path it resolves to.
    fs::create_directory_symlink(folder_ / "elsewhere/Pendrel.app", home() / "Applications/Pendrel.app");
    Outcome outcome = run(recordingOpener());
    EXPECT_FALSE(outcome.alertShown);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, home() / "Applications/Pendrel.app");
    EXPECT_EQ(opened_[0].second, (std::vector<std::string>{"--instance", "  "}));
}

TEST_F(KelvaneTest, DanglingLinkIsAMissingLauncher) {
    setInstanceEntry("<key>QuillmereInstanceID</key><string>alpha</string>");
    // A link whose target does not exist counts as a missing launcher, so the presence check
    // follows links.
    fs::create_directory_symlink(folder_ / "gone", home() / "Applications/Pendrel.app");
    Outcome outcome = run(recordingOpener());
    EXPECT_EQ(outcome.informativeText.toStdString(), "필수 파일이 누락되어 있습니다. 런처를 재설치 해주세요.");
}

// The bundle the build makes, run as a real program with `arguments` in a home that holds the
// launcher and a system root whose `open` records its calls: the exit status and those calls.
struct BuiltProgramRun {
    // Stays -1 until std::system returns the raw wait status of the shell.
    int status = -1;
    std::vector<std::vector<std::string>> openCalls;
    fs::path launcher;
};

// Copies the built bundle so its Info.plist can be rewritten without touching the build output.
// The recorded `open` calls are read before the root and the folder are destroyed on return.
BuiltProgramRun runBuiltProgram(const std::string& arguments) {
    TemporaryFolder folder;
    testsupport::TestSystemRoot root;
    root.installRecordingTool("/usr/bin/open");

    fs::path bundle = folder / "Kelvane.app";
    fs::copy(KELVANE_BUNDLE_PATH, bundle, fs::copy_options::recursive);
    writeFile(bundle / "Contents/Info.plist", infoPlist("<key>QuillmereInstanceID</key><string>my instance</string>"));
    fs::path home = folder / "home";
    fs::create_directories(home / "Applications/Pendrel.app");

    // HOME points the program at the temporary home, and the offscreen platform lets it run
    // without a display. timeout 20 stops a program that hangs, and the exit-status check then
    // fails.
    std::string command = "HOME=" + testsupport::shellQuote(home) + " QT_QPA_PLATFORM=offscreen timeout 20 " +
                          testsupport::shellQuote(bundle / "Contents/MacOS/Kelvane") + " " + arguments;
    BuiltProgramRun run;
    run.status = std::system(command.c_str());
    run.openCalls = root.calls("/usr/bin/open");
    run.launcher = home / "Applications/Pendrel.app";
    return run;
}

std::vector<std::string> newInstanceRequest(const fs::path& launcher) {
    // Arguments expected for `open`: -n for a new instance, -a naming the launcher, then, after
    // --args, the instance ID from Info.plist as a single argument with its space.
    return {"-n", "-a", launcher.string(), "--args", "--instance", "my instance"};
}

// It passes exactly the request of a new instance to the system's `open` and exits by itself,
// whatever its own arguments say.
TEST(KelvaneBundleTest, BuiltProgramOpensTheLauncherForItsInstanceAndExits) {
    // The command line names a different instance, which must be ignored in favour of the ID in
    // Info.plist.
    BuiltProgramRun run = runBuiltProgram("--instance other");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);

    ASSERT_EQ(run.openCalls.size(), 1u);
    EXPECT_EQ(run.openCalls[0], newInstanceRequest(run.launcher));
}

// The program takes no arguments, so not even the toolkit's own options reach the toolkit: a
// platform or style named on the command line changes nothing.
TEST(KelvaneBundleTest, ToolkitOptionsOnTheCommandLineHaveNoEffect) {
    const char* const cases[] = {
        "-platform nonexistent",
        "-platform=nonexistent -style nonexistent",
        "--platform nonexistent --instance other",
    };
    for (const char* arguments : cases) {
        BuiltProgramRun run = runBuiltProgram(arguments);
        ASSERT_TRUE(WIFEXITED(run.status)) << arguments;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << arguments;
        ASSERT_EQ(run.openCalls.size(), 1u) << arguments;
        EXPECT_EQ(run.openCalls[0], newInstanceRequest(run.launcher)) << arguments;
    }
}

// One QApplication serves every test, because the fixture's run() needs an event loop.
// InitGoogleTest runs first, so it removes gtest's flags from argv before Qt parses it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs without the test's environment, and there may be no display at all.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // Closing the alert must not quit the application, because later tests start the event loop
    // again.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
