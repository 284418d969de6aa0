/*
 * Exercises engine::EmbeddedLauncher::install, which copies a shortcut bundle held inside an
 * installer bundle into an Applications folder under the configured launcher name. The fixture
 * builds that installer bundle and the folder inside a temporary folder, fills a
 * ProductConfiguration and sends every warning from install into a vector. Each test then checks
 * the thrown message, the warnings and what the Applications folder holds. SyncRecording works
 * with this program's own syncfs and fsync to capture each sync that reaches the kernel and what
 * the folder held at that moment, so the order of copy, renames and removal can be checked.
 */
#include "install-engine/embedded_launcher.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "install-engine/installer_failure.h"
#include "tests/support/encodings.h"
#include "tests/support/failure_message.h"
#include "tests/support/forked_child.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallerFailure;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Wraps the given dict or array text in an XML property list header and plist element, so each
// case varies only the entries.
std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + entries + "</plist>\n";
}

// Builds a valid shortcut Info.plist. The executable defaults to Kelvane, the program file SetUp
// creates, so only the instance varies unless a case overrides it.
std::string shortcutPlist(const std::string& instance, const std::string& executable = "Kelvane") {
    return plist("<dict><key>CFBundleExecutable</key><string>" + executable +
                 "</string><key>QuillmereInstanceID</key><string>" + instance + "</string></dict>");
}

// An installer bundle carrying a shortcut bundle, and an Applications folder to install into.
class EmbeddedLauncherTest : public ::testing::Test {
protected:
    // Lays out the installer's Resources folder and, under Helpers beside it, the embedded
    // Kelvane.app. That bundle has a property list for instance alpha, an executable of mode 0755
    // and a relative symbolic link, so a copy can be checked for contents, modes and links. The
    // configuration names instance alpha and launcher Pendrel alpha.app, so by default the
    // shortcut matches and lands at target().
    void SetUp() override {
        fs::create_directories(resources());
        fs::create_directories(embedded() / "Contents/MacOS");
        fs::create_directories(applications());
        writeFile(embedded() / "Contents/Info.plist", shortcutPlist("alpha"));
        writeFile(embedded() / "Contents/MacOS/Kelvane", "program");
        fs::permissions(embedded() / "Contents/MacOS/Kelvane", fs::perms(0755));
        fs::create_symlink("MacOS/Kelvane", embedded() / "Contents/current");

        config.title = "alpha";
        config.appBundleName = "Pendrel.app";
        config.appBundleId = "dev.tql.quillmere";
        config.manifestURL = "https://updates.example.com/manifest.json";
        config.publicKey = "AAAA";
        config.development = true;
        config.instanceId = "alpha";
        config.launcherBundleName = "Pendrel alpha.app";
    }

    // install is given only resources(). The tests that alter or remove embedded() show it reads
    // the shortcut from that Helpers path.
    fs::path resources() const { return folder_ / "Zephrane.app/Contents/Resources"; }
    fs::path embedded() const { return folder_ / "Zephrane.app/Contents/Helpers/Kelvane.app"; }
    fs::path applications() const { return folder_ / "Applications"; }
    fs::path target() const { return applications() / "Pendrel alpha.app"; }

    // The warning sink appends to warnings, which is kept across calls until a test clears it, so
    // repeated installs accumulate messages.
    void install() {
        engine::EmbeddedLauncher::install(config, resources(), applications(),
                                          [this](const std::string& message) { warnings.push_back(message); });
    }
    // Returns what testsupport::failureMessage reports for install, which the tests compare with
    // the expected failure text.
    std::string failureOfInstall() {
        return testsupport::failureMessage([this] { install(); });
    }
    // Sorted so comparisons do not depend on iteration order. Hidden staging or backup entries
    // left behind would appear here too.
    std::vector<std::string> applicationsEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(applications())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // config is filled by SetUp and changed by each test before install. warnings collects every
    // message from every install call.
    testsupport::TemporaryFolder folder_;
    engine::ProductConfiguration config;
    std::vector<std::string> warnings;
};

// While one exists, each sync that this program asks of the kernel is recorded with what the
// folder watched holds at that moment: "syncfs NAME: ENTRY=KIND …" or "fsync NAME: …", NAME being
// the synced entry's name ("Applications" for the folder itself) and KIND "new" for the embedded
// shortcut's copy, "previous" for the shortcut installed before, "partial" for anything else.
class SyncRecording {
public:
    // Only one recorder is active at a time. Constructing another replaces current_, and either
    // destructor clears it.
    explicit SyncRecording(fs::path folder) : folder_(std::move(folder)) { current_ = this; }
    ~SyncRecording() { current_ = nullptr; }
    SyncRecording(const SyncRecording&) = delete;
    SyncRecording& operator=(const SyncRecording&) = delete;

    const std::vector<std::string>& syncs() const { return syncs_; }

    // Reached from the overriding syncfs and fsync for every sync in the program. With no recorder
    // alive it does nothing, so tests without one are unaffected.
    static void record(const char* call, int fd) {
        if (current_ != nullptr) {
            current_->add(call, fd);
        }
    }

private:
    void add(const char* call, int fd) {
        // Resolves the descriptor through /proc/self/fd to learn which entry was synced. Its
        // filename becomes NAME, for example Applications when the folder itself is synced.
        const fs::path synced = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            entries.push_back(entry.path().filename().string() + "=" + kind(entry.path()));
        }
        // Sorted so a record reads the same whatever the iteration order, e.g. ".Pendrel
        // alpha.staging=new Pendrel alpha.app=previous".
        std::sort(entries.begin(), entries.end());
        std::string text = std::string(call) + " " + synced.filename().string() + ":";
        for (const std::string& entry : entries) {
            text += " " + entry;
        }
        syncs_.push_back(text);
    }

    // Contents/old is the marker the tests write into a previous shortcut. A bundle counts as new
    // only with the full program text and its Info.plist present, so a sync taken mid-copy shows
    // partial.
    static std::string kind(const fs::path& bundle) {
        if (fs::exists(bundle / "Contents/old")) {
            return "previous";
        }
        const fs::path program = bundle / "Contents/MacOS/Kelvane";
        return fs::exists(program) && readFile(program) == "program" && fs::exists(bundle / "Contents/Info.plist")
                   ? "new"
                   : "partial";
    }

    static inline SyncRecording* current_ = nullptr;
    fs::path folder_;
    std::vector<std::string> syncs_;
};

// The one warning install gives when the embedded shortcut's instance does not match the
// configured one; skipped cases expect exactly this single message.
const std::string kSkipped = "실행 인스턴스가 제품 설정과 달라 내장 바로가기 설치를 건너뜁니다.";

}  // namespace

// This program's own syncfs and fsync take the C library's place for the engine linked into it (a
// definition in the program wins), so that a test sees the syncs that really reach the kernel,
// in their order. Both pass every call on unchanged.
extern "C" int syncfs(int fd) noexcept {
    SyncRecording::record("syncfs", fd);
    // Goes straight to the system call, since calling the C library's syncfs by name here would
    // reach this same definition again.
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

extern "C" int fsync(int fd) {
    SyncRecording::record("fsync", fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Without a launcherBundleName, install does nothing at all: even with the embedded bundle removed
// there is no error, no warning and no entry.
TEST_F(EmbeddedLauncherTest, NoShortcutNameReadsAndWritesNothing) {
    config.launcherBundleName.reset();
    fs::remove_all(embedded());
    EXPECT_NO_THROW(install());
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(applicationsEntries().empty());
}

// An appBundleName other than the Pendrel.app set in SetUp is refused with the unsupported-target
// failure, and the Applications folder stays empty.
TEST_F(EmbeddedLauncherTest, InvalidConfigurationFailsBeforeAnythingIsRead) {
    config.appBundleName = "Other.app";
    EXPECT_EQ(failureOfInstall(), "지원하지 않는 설치 대상입니다.");
    EXPECT_TRUE(applicationsEntries().empty());
}

// Several cases also name another instance (beta), yet the structure check still fails first, so
// each gives the failure and not the skip warning. The executable must equal Kelvane exactly, the
// instance must be a string and the top level a dict.
TEST_F(EmbeddedLauncherTest, MalformedEmbeddedBundleFailsEvenForAnotherInstance) {
    const std::pair<const char*, std::string> cases[] = {
        {"another executable", shortcutPlist("beta", "Launcher")},
        {"executable differing in case", shortcutPlist("alpha", "kelvane")},
        {"no executable", plist("<dict><key>QuillmereInstanceID</key><string>beta</string></dict>")},
        {"no instance", plist("<dict><key>CFBundleExecutable</key><string>Kelvane</string></dict>")},
        {"instance a number", plist("<dict><key>CFBundleExecutable</key><string>Kelvane</string>"
                                    "<key>QuillmereInstanceID</key><integer>1</integer></dict>")},
        {"top level an array", plist("<array><string>Kelvane</string></array>")},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        writeFile(embedded() / "Contents/Info.plist", contents);
        EXPECT_EQ(failureOfInstall(), "내장된 바로가기 앱의 설정이 올바르지 않습니다.");
        EXPECT_TRUE(warnings.empty());
        EXPECT_TRUE(applicationsEntries().empty());
    }
}

// An instance differing only in case, an absent one and an empty one never match alpha. Install
// skips with exactly one warning and copies nothing.
TEST_F(EmbeddedLauncherTest, AnotherInstanceIsSkippedWithAWarning) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"differs only in case", "Alpha"},
        {"no configured instance", std::nullopt},
        {"empty configured instance", ""},
    };
    for (const auto& [name, instance] : cases) {
        SCOPED_TRACE(name);
        // Cleared per case because the fixture keeps warnings across install calls.
        warnings.clear();
        config.instanceId = instance;
        EXPECT_NO_THROW(install());
        EXPECT_EQ(warnings, std::vector<std::string>{kSkipped});
        EXPECT_TRUE(applicationsEntries().empty());
    }
}

// binaryPlistOfStrings can store a string holding a NUL. A NUL in the executable fails the
// structure check. A NUL in the instance only spoils the comparison, so that case is skipped with
// the warning. In the UTF-16 cases, the é after the NUL makes the binary plist store the string in
// UTF-16.
TEST_F(EmbeddedLauncherTest, AStringHoldingANulFailsTheCheckThatReadsIt) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string executable;
        std::string instance;
        std::string failure;  // empty: skipped with the warning
    } cases[] = {
        {"executable", "Kelvane\0.evil"s, "alpha", "내장된 바로가기 앱의 설정이 올바르지 않습니다."},
        {"executable in UTF-16", "Kelvane\0\xC3\xA9"s, "alpha", "내장된 바로가기 앱의 설정이 올바르지 않습니다."},
        {"instance", "Kelvane", "alpha\0beta"s, ""},
        {"instance in UTF-16", "Kelvane", "alpha\0\xC3\xA9"s, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        writeFile(embedded() / "Contents/Info.plist",
                  testsupport::binaryPlistOfStrings({{"CFBundleExecutable", c.executable}, {"QuillmereInstanceID", c.instance}}));
        if (c.failure.empty()) {
            EXPECT_NO_THROW(install());
            EXPECT_EQ(warnings, std::vector<std::string>{kSkipped});
        } else {
            EXPECT_EQ(failureOfInstall(), c.failure);
            EXPECT_TRUE(warnings.empty());
        }
        EXPECT_TRUE(applicationsEntries().empty());
    }
}

// Instances are compared after Unicode normalization, so e plus a combining acute matches the
// precomposed é and the shortcut is installed without warning.
TEST_F(EmbeddedLauncherTest, CanonicallyEquivalentInstanceMatches) {
    writeFile(embedded() / "Contents/Info.plist", shortcutPlist("cafe\xCC\x81"));  // e + combining acute
    config.instanceId = "caf\xC3\xA9";                                            // precomposed é
    install();
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(fs::is_directory(target()));
}

// The copy keeps the executable's 0755 mode and recreates Contents/current as a link with the same
// relative text, not as a copy of its target.
TEST_F(EmbeddedLauncherTest, FirstInstallCopiesTheWholeBundleWithModesAndLinks) {
    install();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(applicationsEntries(), std::vector<std::string>{"Pendrel alpha.app"});
    EXPECT_EQ(readFile(target() / "Contents/MacOS/Kelvane"), "program");
    EXPECT_EQ(fs::status(target() / "Contents/MacOS/Kelvane").permissions(), fs::perms(0755));
    ASSERT_TRUE(fs::is_symlink(target() / "Contents/current"));
    EXPECT_EQ(fs::read_symlink(target() / "Contents/current"), "MacOS/Kelvane");
}

// An existing target marked by Contents/old is replaced. Afterwards only the new bundle remains,
// with no backup or staging entry beside it.
TEST_F(EmbeddedLauncherTest, ReinstallSwapsTheShortcutAndRemovesThePreviousOne) {
    fs::create_directories(target() / "Contents");
    writeFile(target() / "Contents/old", "previous");
    install();
    EXPECT_EQ(applicationsEntries(), std::vector<std::string>{"Pendrel alpha.app"});
    EXPECT_FALSE(fs::exists(target() / "Contents/old"));
    EXPECT_EQ(readFile(target() / "Contents/MacOS/Kelvane"), "program");
}

// A shortcut bundle with read-only folders, its root included, is replaced again and again by an
// ordinary user: the previous copy goes each time, with no warning and nothing left beside it.
TEST_F(EmbeddedLauncherTest, AShortcutWithReadOnlyFoldersIsReplacedAgainAndAgain) {
    // First the MacOS folder is made 0555, then the embedded root itself, since embedded() / ""
    // names the bundle folder.
    for (const char* folder : {"Contents/MacOS", ""}) {
        testsupport::removeAll(applications());
        fs::create_directories(applications());
        // Modes are reset each round so the previous case's 0555 does not carry over into this
        // setup.
        fs::permissions(embedded(), fs::perms(0755));
        fs::permissions(embedded() / "Contents/MacOS", fs::perms(0755));
        fs::permissions(embedded() / folder, fs::perms(0555));
        // The unprivileged user must own the whole tree to read the installer and write into
        // Applications from the child.
        testsupport::giveTreeToUnprivilegedUser(folder_.path());

        // In the second and third rounds, install must remove a previous copy whose folders it
        // made read-only itself. Any warning or leftover entry would change the text compared
        // below.
        const std::string outcome = testsupport::runInChild(
            [this] {
                for (int round = 0; round < 3; ++round) {
                    install();
                }
                std::string text = "installed 3 times;";
                for (const std::string& warning : warnings) {
                    text += " warning: " + warning;
                }
                for (const std::string& name : applicationsEntries()) {
                    text += " " + name;
                }
                return text;
            },
            testsupport::ChildUser::unprivileged);

        EXPECT_EQ(outcome, "installed 3 times; Pendrel alpha.app") << folder;
        // The installed copy keeps the 0555 mode of the embedded folder it was copied from.
        EXPECT_EQ(fs::status(target() / folder).permissions(), fs::perms(0555)) << folder;
        EXPECT_EQ(readFile(target() / "Contents/MacOS/Kelvane"), "program") << folder;
    }
}

TEST_F(EmbeddedLauncherTest, CopyAndEachRenameAreOnDiskBeforeThePreviousShortcutIsGivenUp) {
    // The copy before anything moves; the folder after the activation's renames, with the previous
    // shortcut still at the backup; and again after the commit's rename, before its removal.
    struct Case {
        const char* name;
        bool previous;
        std::vector<std::string> syncs;
    };
    // Reinstall: a syncfs with the full copy at staging and the previous shortcut in place. Then
    // an fsync after the previous shortcut moves to backup and the copy to the target name. Then
    // an fsync after the backup is renamed to the staging name; its removal adds no sync. A first
    // install has no previous shortcut, so only the copy's sync and the one after its rename
    // occur.
    const Case cases[] = {
        {"reinstall", true,
         {"syncfs Applications: .Pendrel alpha.staging=new Pendrel alpha.app=previous",
          "fsync Applications: .Pendrel alpha.backup=previous Pendrel alpha.app=new",
          "fsync Applications: .Pendrel alpha.staging=previous Pendrel alpha.app=new"}},
        {"first install", false,
         {"syncfs Applications: .Pendrel alpha.staging=new",
          "fsync Applications: Pendrel alpha.app=new"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(target());
        if (c.previous) {
            fs::create_directories(target() / "Contents");
            writeFile(target() / "Contents/old", "previous");
        }
        // Created after the setup writes, so only the syncs made by install are recorded.
        SyncRecording recording(applications());
        install();
        EXPECT_EQ(recording.syncs(), c.syncs) << c.name;
        EXPECT_EQ(applicationsEntries(), std::vector<std::string>{"Pendrel alpha.app"}) << c.name;
        EXPECT_EQ(readFile(target() / "Contents/MacOS/Kelvane"), "program") << c.name;
    }
}

TEST_F(EmbeddedLauncherTest, LeftoversOfAnInterruptedInstallAreResolvedFirst) {
    // An interrupted swap: the previous shortcut moved to the backup, a half-copied staging.
    fs::create_directories(applications() / ".Pendrel alpha.backup");
    writeFile(applications() / ".Pendrel alpha.backup/old", "previous");
    fs::create_directories(applications() / ".Pendrel alpha.staging/Contents");
    install();
    EXPECT_EQ(applicationsEntries(), std::vector<std::string>{"Pendrel alpha.app"});
    EXPECT_EQ(readFile(target() / "Contents/MacOS/Kelvane"), "program");
}

// The read error of the property list comes through as a std::system_error with ENOENT and the
// file's path in its text, not as an InstallerFailure.
TEST_F(EmbeddedLauncherTest, MissingEmbeddedBundleFailsWithTheReadErrorOfItsPropertyList) {
    fs::remove_all(embedded());
    try {
        install();
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("Contents/Info.plist"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(applicationsEntries().empty());
}

TEST_F(EmbeddedLauncherTest, LinkAsTheEmbeddedBundleIsRefused) {
    // The embedded bundle becomes a link to a real copy elsewhere. It is refused by its own path,
    // so nothing is read through the link.
    fs::rename(embedded(), folder_ / "Kelvane.app");
    fs::create_directory_symlink(folder_ / "Kelvane.app", embedded());
    EXPECT_EQ(failureOfInstall(), "심볼릭 링크 경로는 사용할 수 없습니다: " + embedded().string());
    EXPECT_TRUE(applicationsEntries().empty());
}
