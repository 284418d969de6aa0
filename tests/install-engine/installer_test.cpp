#include "install-engine/installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "install-engine/installation_lock.h"
#include "install-engine/installer_failure.h"
#include "platform/posix_error.h"
#include "tests/support/forked_child.h"
#include "tests/support/install_sandbox.h"
#include "tests/support/launcher_stand_in.h"
#include "tests/support/never_ending_tool.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::Cancellation;
using engine::CancellationError;
using engine::InstallProgress;
using engine::Installer;
using engine::ProductConfiguration;
using testsupport::InstallSandbox;
using testsupport::LauncherStandIn;
using testsupport::OnTerm;
using testsupport::ReleaseBundle;
using testsupport::TemporaryFolder;

namespace {

constexpr const char* kNewVersion = "2.0.0";
constexpr const char* kPreviousVersion = "1.0.0";
constexpr const char* kLinkRefused = "심볼릭 링크 경로는 사용할 수 없습니다: ";

// Owner read and search permission on a folder while the object lives, its mode put back
// afterwards: how its owner looks inside a folder whose mode keeps even them out.
class OwnerAccess {
public:
    explicit OwnerAccess(fs::path folder) : folder_(std::move(folder)), mode_(fs::symlink_status(folder_).permissions()) {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::add);
    }
    OwnerAccess(const OwnerAccess&) = delete;
    OwnerAccess& operator=(const OwnerAccess&) = delete;
    ~OwnerAccess() {
        std::error_code ignored;
        fs::permissions(folder_, mode_, fs::perm_options::replace, ignored);
    }

private:
    fs::path folder_;
    fs::perms mode_;
};

// How an attempt ended: nothing (success), the text of an InstallerFailure or another error, or a
// cancellation.
struct Outcome {
    enum class Kind { Success, Cancelled, InstallerFailure, OtherError } kind = Kind::Success;
    std::string message;

    static Outcome of(const std::function<void()>& action) {
        try {
            action();
            return {};
        } catch (const CancellationError&) {
            return {Kind::Cancelled, ""};
        } catch (const engine::InstallerFailure& failure) {
            return {Kind::InstallerFailure, failure.what()};
        } catch (const std::exception& error) {
            return {Kind::OtherError, error.what()};
        }
    }
    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
        const char* kinds[] = {"success", "cancelled", "installer failure", "other error"};
        return out << kinds[static_cast<int>(outcome.kind)] << (outcome.message.empty() ? "" : ": ")
                   << outcome.message;
    }
};

const Outcome kSucceeded{};
const Outcome kCancelled{Outcome::Kind::Cancelled, ""};
Outcome failure(std::string message) {
    return {Outcome::Kind::InstallerFailure, std::move(message)};
}

// While one exists, each syncfs that this program asks of the kernel first runs `onSync`, which
// returns 0 to pass the call on or an errno to fail it with: a sync that fails cannot be had on a
// healthy disk. Used on the test's thread only, where the attempt runs.
class SyncfsWatch {
public:
    explicit SyncfsWatch(std::function<int()> onSync) : onSync_(std::move(onSync)) { current_ = this; }
    ~SyncfsWatch() { current_ = nullptr; }
    SyncfsWatch(const SyncfsWatch&) = delete;
    SyncfsWatch& operator=(const SyncfsWatch&) = delete;

    static int intercept() { return current_ != nullptr ? current_->onSync_() : 0; }

private:
    static inline SyncfsWatch* current_ = nullptr;
    std::function<int()> onSync_;
};

}  // namespace

// This program's own syncfs takes the C library's place for the engine linked into it (a
// definition in the program wins), so that a test sees when the real sync reaches the kernel.
extern "C" int syncfs(int fd) noexcept {
    if (const int error = SyncfsWatch::intercept(); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace {

std::string describe(const InstallProgress& report) {
    std::ostringstream text;
    text << report.message() << " | ";
    if (report.fraction()) {
        text << *report.fraction();
    } else {
        text << "none";
    }
    text << (report.critical() ? " | critical" : "");
    return text.str();
}

class InstallerTest : public ::testing::Test {
protected:
    using ReportHook = std::function<void(const InstallProgress&)>;

    // One real attempt in the sandbox. `onReport` runs for every report, after it is recorded.
    Outcome attempt(const ProductConfiguration& config, const ReportHook& onReport = {}) {
        Installer installer(
            config, sandbox.resources(), log, sandbox.home(),
            [this] {
                ++questions;
                return answer;
            },
            launcherEnvironment);
        return Outcome::of([&] {
            installer.run(cancellation, [&](const InstallProgress& report) {
                {
                    std::lock_guard guard(reportsLock);
                    reports.push_back(report);
                }
                if (onReport) {
                    onReport(report);
                }
            });
        });
    }

    std::vector<std::string> logMessages() const { return InstallSandbox::logMessages(log->url()); }
    std::vector<std::string> reportMessages() const {
        std::vector<std::string> messages;
        for (const InstallProgress& report : reports) {
            messages.push_back(report.message());
        }
        return messages;
    }
    bool reported(const std::string& message) const {
        const auto messages = reportMessages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    std::vector<std::string> workDirectories() const {
        std::vector<std::string> found;
        for (const std::string& name : sandbox.applicationsEntries()) {
            if (name.starts_with(".quillmere-download-")) {
                found.push_back(name);
            }
        }
        return found;
    }

    // The lock is free when this process can take it.
    bool lockIsFree() const {
        try {
            engine::InstallationLock lock(sandbox.applications() / ".quillmere-installer.lock");
            return true;
        } catch (const engine::InstallerFailure&) {
            return false;
        }
    }

    // What every attempt that fails before the swap must leave: the previous bundle installed, no
    // work directory, the lock free.
    void expectPreviousKept(const std::string& context) const {
        EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kPreviousVersion) << context;
        EXPECT_EQ(workDirectories(), std::vector<std::string>{}) << context;
        EXPECT_TRUE(lockIsFree()) << context;
    }

    ReleaseBundle release() const {
        ReleaseBundle bundle;
        bundle.version = kNewVersion;
        return bundle;
    }

    // One attempt in a child acting as an ordinary user, since root passes every permission
    // check; with the umask given, and cancelled at the report `cancelAt`. Returns the outcome as
    // text. Its log goes to a new file in `userLogs`.
    std::string attemptAsUser(const ProductConfiguration& config, std::optional<mode_t> umask = std::nullopt,
                              const std::string& cancelAt = "") {
        sandbox.giveToUnprivilegedUser();
        testsupport::giveToUnprivilegedUser(userLogs.path());
        return testsupport::runInChild(
            [&] {
                if (umask) {
                    ::umask(*umask);
                }
                auto userLog = std::make_shared<engine::InstallLog>(userLogs.path());
                Installer installer(config, sandbox.resources(), userLog, sandbox.home(), [] { return false; });
                Cancellation userCancellation;
                std::ostringstream text;
                text << Outcome::of([&] {
                    installer.run(userCancellation, [&](const InstallProgress& report) {
                        if (report.message() == cancelAt) {
                            userCancellation.cancel();
                        }
                    });
                });
                return text.str();
            },
            testsupport::ChildUser::unprivileged);
    }

    // Every line that attempts run by attemptAsUser logged.
    std::vector<std::string> userLogMessages() const {
        std::vector<std::string> messages;
        for (const fs::directory_entry& file : fs::directory_iterator(userLogs.path())) {
            for (std::string& message : InstallSandbox::logMessages(file.path())) {
                messages.push_back(std::move(message));
            }
        }
        return messages;
    }

    // The configuration of the attempts as an ordinary user: with an instance and its shortcut.
    ProductConfiguration userConfiguration() {
        sandbox.writeEmbeddedShortcut("main");
        ProductConfiguration config = sandbox.configuration();
        config.instanceId = "main";
        config.launcherBundleName = "Pendrel Main.app";
        return config;
    }

    InstallSandbox sandbox;
    TemporaryFolder logFolder;
    std::shared_ptr<engine::InstallLog> log = std::make_shared<engine::InstallLog>(logFolder.path());
    Cancellation cancellation;
    bool answer = false;
    std::atomic<int> questions = 0;
    engine::LauncherEnvironment launcherEnvironment;
    std::mutex reportsLock;
    std::vector<InstallProgress> reports;
    TemporaryFolder userLogs;
};

TEST_F(InstallerTest, FirstInstallCreatesTheApplicationsFolderAndStartsTheLauncher) {
    sandbox.publish(release());
    ASSERT_FALSE(fs::exists(sandbox.applications()));

    EXPECT_EQ(attempt(sandbox.configuration()), kSucceeded);

    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_EQ(sandbox.applicationsEntries(), (std::vector<std::string>{".quillmere-installer.lock", "Pendrel.app"}));
    EXPECT_FALSE(reported("이전 설치 복구 준비 중…"));
    EXPECT_FALSE(reported("런처 종료 대기 중…"));
    const std::string bundle = sandbox.installPath().string();
    // The new bundle is validated where it was unpacked, inside the work directory.
    const auto codesign = sandbox.systemRoot().calls("/usr/bin/codesign");
    const auto spctl = sandbox.systemRoot().calls("/usr/sbin/spctl");
    ASSERT_EQ(codesign.size(), 2u);
    ASSERT_EQ(spctl.size(), 1u);
    const fs::path unpacked = codesign[0].back();
    EXPECT_EQ(unpacked.parent_path().parent_path().parent_path(), sandbox.applications());
    EXPECT_TRUE(unpacked.parent_path().parent_path().filename().string().starts_with(".quillmere-download-"));
    EXPECT_EQ(unpacked.parent_path().filename(), "extracted");
    EXPECT_EQ(spctl[0], (std::vector<std::string>{"--assess", "--type", "execute", unpacked}));
    EXPECT_EQ(sandbox.systemRoot().calls("/usr/bin/open"),
              (std::vector<std::vector<std::string>>{{"-n", "-a", bundle, "--args"}}));
    EXPECT_TRUE(lockIsFree());
}

// The release version is written to the log as the manifest gives it; a line break in it must
// not let the server write an entry of its own, such as a dated "설치 완료" before the attempt ends.
TEST_F(InstallerTest, AVersionHoldingALineBreakCannotForgeALogEntry) {
    const std::string forged = "2026-01-01T00:00:00Z 설치 완료";
    const fs::path archive = sandbox.publish(release());
    nlohmann::ordered_json manifest;
    manifest["version"] = "9.9.9\n" + forged;
    manifest["url"] = "releases/" + archive.filename().string();
    manifest["signature"] = sandbox.key().signBase64(archive);
    testsupport::TestResponse response;
    response.body = manifest.dump();
    sandbox.server().serve("/manifest.json", response);
    // The bundle's own version differs, so the attempt fails; the version is logged before that.
    EXPECT_EQ(attempt(sandbox.configuration()), failure("새 앱의 번들 정보가 배포 정보와 일치하지 않습니다."));

    std::istringstream lines(testsupport::readFile(log->url()));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line, forged);
    }
    const std::vector<std::string> messages = logMessages();
    const std::string release = "release=9.9.9\n" + forged + ", install=" + sandbox.installPath().string();
    EXPECT_NE(std::find(messages.begin(), messages.end(), release), messages.end()) << "the version stays readable";
}

// A successful update, report by report and line by line. The download and the unpacking report
// a varying number of times; each run of those is checked for its shape and then stands as one.
TEST_F(InstallerTest, SuccessfulUpdateReportsAndLogsEveryPhaseInOrder) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    sandbox.writeEmbeddedShortcut("main");
    ProductConfiguration config = sandbox.configuration();
    config.instanceId = "main";
    config.launcherBundleName = "Pendrel Main.app";
    // The work directory while the archive is checked, and what still holds at the last report.
    std::vector<std::string> workWhileVerifying;
    fs::perms workMode = fs::perms::none;
    bool archiveInWork = false;
    bool workAtTheEnd = false;
    bool lockHeldAtTheEnd = false;

    ASSERT_EQ(attempt(config,
                      [&](const InstallProgress& report) {
                          if (report.message() == "서명 확인 중…") {
                              workWhileVerifying = workDirectories();
                              if (workWhileVerifying.size() == 1) {
                                  const fs::path work = sandbox.applications() / workWhileVerifying[0];
                                  workMode = fs::symlink_status(work).permissions();
                                  archiveInWork = fs::is_regular_file(work / "release.tar.gz");
                              }
                          } else if (report.message() == "설치 완료") {
                              workAtTheEnd = !workDirectories().empty();
                              lockHeldAtTheEnd = !lockIsFree();
                          }
                      }),
              kSucceeded);

    ASSERT_EQ(workWhileVerifying.size(), 1u);
    EXPECT_EQ(workWhileVerifying[0].size(), std::string(".quillmere-download-").size() + 36) << workWhileVerifying[0];
    EXPECT_EQ(workMode, fs::perms::owner_all);
    EXPECT_TRUE(archiveInWork);
    EXPECT_TRUE(workAtTheEnd);
    EXPECT_TRUE(lockHeldAtTheEnd);
    EXPECT_EQ(workDirectories(), std::vector<std::string>{});
    EXPECT_TRUE(lockIsFree());

    std::vector<std::string> sequence;
    std::optional<double> lastFraction;
    for (const InstallProgress& report : reports) {
        const bool repeated = report.message() == "다운로드 중…" ||
                              (report.message() == "앱 파일 배치 중…" && report.fraction() != 0.0);
        if (repeated) {
            EXPECT_FALSE(report.critical()) << describe(report);
            ASSERT_TRUE(report.fraction().has_value()) << describe(report);
            EXPECT_GE(*report.fraction(), lastFraction.value_or(0.0)) << describe(report);
            EXPECT_LE(*report.fraction(), report.message() == "다운로드 중…" ? 1.0 : 0.99) << describe(report);
            lastFraction = report.fraction();
            const std::string shape = report.message() + " | …";
            if (sequence.empty() || sequence.back() != shape) {
                sequence.push_back(shape);
            }
            continue;
        }
        lastFraction.reset();
        sequence.push_back(describe(report));
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "이전 설치 정리 중… | none | critical",
                            "버전 확인 중… | none",
                            "다운로드 중… | …",
                            "서명 확인 중… | none",
                            "압축 해제 중… | none",
                            "압축 해제 중… | none",
                            "앱 파일 배치 중… | 0",
                            "앱 파일 배치 중… | …",
                            "앱 파일 배치 완료 | 1",
                            "새 앱 확인 중… | none",
                            "설치 파일 교체 중… | none | critical",
                            "인스턴스 준비 중… | none | critical",
                            "바로가기 설치 중… | none | critical",
                            "실행 중… | 1 | critical",
                            "설치 완료 | 1 | critical",
                        }));
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "이전 설치 정리 중…",
                                 "버전 확인 중…",
                                 "release=2.0.0, install=" + sandbox.installPath().string(),
                                 "서명 확인 중…",
                                 "압축 해제 중…",
                                 "새 앱 확인 중…",
                                 "설치 파일 교체 중…",
                                 "인스턴스 준비 중…",
                                 "바로가기 설치 중…",
                                 "실행 중…",
                                 "설치 완료",
                             }));

    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_EQ(sandbox.applicationsEntries(),
              (std::vector<std::string>{".quillmere-installer.lock", "Pendrel Main.app", "Pendrel.app"}));
    EXPECT_TRUE(fs::is_regular_file(sandbox.applications() / "Pendrel Main.app/Contents/MacOS/Kelvane"));
    const fs::path data = sandbox.home() / "Library/Application Support/Quillmere/data";
    EXPECT_TRUE(fs::is_regular_file(data / "icons/main.ico"));
    EXPECT_EQ(testsupport::readFile(data / "pending-local-instances/main.json"), R"({"Id":"main"})");
    EXPECT_EQ(sandbox.systemRoot().calls("/usr/bin/open"),
              (std::vector<std::vector<std::string>>{
                  {"-n", "-a", sandbox.installPath(), "--args", "--instance", "main"}}));
}

// Without a backup sibling the launcher keeps running through the download and the checks, and
// is asked to quit only once the new bundle is staged; it and its backend quit when asked.
TEST_F(InstallerTest, UpdateStopsTheRunningLauncherAndBackendOnlyBeforeTheSwap) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    LauncherStandIn app(sandbox.installPath() / "Contents/MacOS/Pendrel", OnTerm::Exit);
    LauncherStandIn backend(sandbox.installPath() / "Contents/Resources/backend/quillmere-back", OnTerm::Exit);
    bool runningWhileValidating = false;

    EXPECT_EQ(attempt(sandbox.configuration(),
                      [&](const InstallProgress& report) {
                          if (report.message() == "새 앱 확인 중…") {
                              runningWhileValidating = app.running() && backend.running();
                          }
                      }),
              kSucceeded);

    EXPECT_TRUE(runningWhileValidating);
    EXPECT_EQ(app.endingSignal(), SIGTERM);
    EXPECT_EQ(backend.endingSignal(), SIGTERM);
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_FALSE(reported("이전 설치 복구 준비 중…"));
}

// The flush of the new bundle to the disk can take seconds, so it happens while the launcher still
// runs: once, with the bundle complete at the staging sibling under its release's root mode.
TEST_F(InstallerTest, StagedBundleIsOnDiskBeforeTheLauncherIsAskedToQuit) {
    sandbox.installBundle(kPreviousVersion);
    ReleaseBundle bundle = release();
    bundle.folderModes = {{"", fs::perms(0555)}};
    sandbox.publish(bundle);
    LauncherStandIn app(sandbox.installPath() / "Contents/MacOS/Pendrel", OnTerm::Exit);
    const fs::path staging = sandbox.applications() / ".Pendrel.staging";
    std::vector<std::string> syncs;
    const SyncfsWatch watch([&] {
        std::ostringstream seen;
        seen << (app.running() ? "launcher running" : "launcher stopped") << ", staged "
             << InstallSandbox::versionAt(staging) << " mode " << std::oct
             << static_cast<unsigned>(fs::symlink_status(staging).permissions());
        syncs.push_back(seen.str());
        return 0;
    });

    EXPECT_EQ(attempt(sandbox.configuration()), kSucceeded);

    EXPECT_EQ(syncs, std::vector<std::string>{"launcher running, staged 2.0.0 mode 555"});
    EXPECT_EQ(app.endingSignal(), SIGTERM);
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
}

// A failed flush of the new bundle ends the attempt before the launcher is asked to quit: the
// launcher keeps running from the previous bundle, and the new one waits at the staging sibling
// for the next attempt's recovery.
TEST_F(InstallerTest, FailedSyncOfTheStagedBundleKeepsThePreviousBundleAndTheLauncherRunning) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    LauncherStandIn app(sandbox.installPath() / "Contents/MacOS/Pendrel", OnTerm::Exit);
    const SyncfsWatch watch([] { return EIO; });

    EXPECT_EQ(attempt(sandbox.configuration()),
              (Outcome{Outcome::Kind::OtherError, platform::posixError(EIO, "syncfs", sandbox.applications()).what()}));

    EXPECT_TRUE(app.running());
    expectPreviousKept("failed sync");
    EXPECT_FALSE(reported("설치 파일 교체 중…"));
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.applications() / ".Pendrel.staging"), kNewVersion);
}

// A launcher that ignores the quit request: after 5 seconds the user is asked. Yes forces it and
// the update goes on; no cancels the attempt with the previous bundle still in place.
class InstallerForceQuestionTest : public InstallerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InstallerForceQuestionTest, AnswerDecidesBetweenForcingAndCancelling) {
    answer = GetParam();
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    LauncherStandIn app(sandbox.installPath() / "Contents/MacOS/Pendrel", OnTerm::Ignore);

    const Outcome outcome = attempt(sandbox.configuration());

    EXPECT_EQ(questions, 1);
    if (answer) {
        EXPECT_EQ(outcome, kSucceeded);
        EXPECT_EQ(app.endingSignal(), SIGKILL);
        EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    } else {
        EXPECT_EQ(outcome, kCancelled);
        EXPECT_TRUE(app.running());
        expectPreviousKept("force question refused");
        EXPECT_FALSE(reported("설치 파일 교체 중…"));
        // The new bundle waits at the staging sibling until the next attempt's recovery.
        EXPECT_EQ(InstallSandbox::versionAt(sandbox.applications() / ".Pendrel.staging"), kNewVersion);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, InstallerForceQuestionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

// A swap interrupted after the activation: the new bundle in place, the previous one at the
// backup sibling, and the launcher running from the half-swapped bundle. The launcher is stopped
// before the recovery, the recovery restores the previous bundle, and then the update runs.
TEST_F(InstallerTest, InterruptedSwapStopsTheLauncherRestoresThePreviousBundleThenUpdates) {
    sandbox.installBundle(kPreviousVersion, sandbox.applications() / ".Pendrel.backup");
    sandbox.installBundle("1.5.0");
    sandbox.publish(release());
    LauncherStandIn app(sandbox.installPath() / "Contents/MacOS/Pendrel", OnTerm::Exit);
    bool stoppedBeforeRecovery = false;
    std::string versionAfterRecovery;

    EXPECT_EQ(attempt(sandbox.configuration(),
                      [&](const InstallProgress& report) {
                          if (report.message() == "이전 설치 정리 중…") {
                              stoppedBeforeRecovery = !app.running();
                          } else if (report.message() == "버전 확인 중…") {
                              versionAfterRecovery = InstallSandbox::versionAt(sandbox.installPath());
                          }
                      }),
              kSucceeded);

    EXPECT_TRUE(stoppedBeforeRecovery);
    EXPECT_EQ(app.endingSignal(), SIGTERM);
    EXPECT_EQ(versionAfterRecovery, kPreviousVersion);
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_EQ(sandbox.applicationsEntries(), (std::vector<std::string>{".quillmere-installer.lock", "Pendrel.app"}));
    const auto messages = reportMessages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "이전 설치 복구 준비 중…");
    EXPECT_EQ(messages[1], "런처 종료 대기 중…");
    const auto log = logMessages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "이전 설치 복구 준비 중…");
    EXPECT_EQ(log[1], "이전 설치 정리 중…");
}

// Only names made by an attempt (the prefix and a UUID in either case) are taken for abandoned
// work directories, whatever kind of entry they are; look-alike names stay.
TEST_F(InstallerTest, AbandonedWorkDirectoriesAreRemovedAndLookAlikesStay) {
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::vector<std::string> abandoned = {
        ".quillmere-download-" + uuid,
        ".quillmere-download-7c9e6679-7425-40de-944b-e07fc1f90ae7",
    };
    const std::vector<std::string> lookAlikes = {
        ".quillmere-download-",
        ".quillmere-download-" + uuid + "0",
        ".quillmere-download-" + uuid.substr(1),
        ".quillmere-download-{" + uuid + "}",
        ".quillmere-download-0F8FAD5B_D9CB_469F_A165_70867728950E",
        ".quillmere-download-0F8FAD5B-D9CB-469F-A165-70867728950G",
        "quillmere-download-" + uuid,
        ".Quillmere-download-" + uuid,
    };
    fs::create_directories(sandbox.applications() / abandoned[0] / "extracted/Pendrel.app");
    testsupport::writeFile(sandbox.applications() / abandoned[0] / "release.tar.gz", "partial");
    testsupport::writeFile(sandbox.applications() / abandoned[1], "a plain file");
    for (const std::string& name : lookAlikes) {
        fs::create_directory(sandbox.applications() / name);
    }
    sandbox.publish(release());

    EXPECT_EQ(attempt(sandbox.configuration()), kSucceeded);

    std::vector<std::string> expected = lookAlikes;
    expected.push_back(".quillmere-installer.lock");
    expected.push_back("Pendrel.app");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sandbox.applicationsEntries(), expected);
}

// A symbolic link with a work directory's name is never followed or removed: every attempt fails
// with the link message until someone removes it, and its target is untouched.
TEST_F(InstallerTest, LinkWithAWorkDirectoryNameFailsTheAttempt) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    TemporaryFolder elsewhere;
    testsupport::writeFile(elsewhere / "keep", "mine");
    const fs::path link = sandbox.applications() / ".quillmere-download-0F8FAD5B-D9CB-469F-A165-70867728950E";
    fs::create_directory_symlink(elsewhere.path(), link);

    EXPECT_EQ(attempt(sandbox.configuration()), failure(kLinkRefused + link.string()));

    EXPECT_EQ(testsupport::readFile(elsewhere / "keep"), "mine");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kPreviousVersion);
    EXPECT_TRUE(lockIsFree());
    EXPECT_TRUE(reports.empty());
}

// Another installer process of the same user holds the lock: this attempt fails at once and
// touches nothing, not even an abandoned work directory or an interrupted swap.
TEST_F(InstallerTest, SecondInstallerProcessIsRefusedAndTouchesNothing) {
    sandbox.installBundle(kPreviousVersion, sandbox.applications() / ".Pendrel.backup");
    const fs::path abandoned = sandbox.applications() / ".quillmere-download-0F8FAD5B-D9CB-469F-A165-70867728950E";
    fs::create_directory(abandoned);
    sandbox.publish(release());
    engine::InstallationLock firstInstaller(sandbox.applications() / ".quillmere-installer.lock");

    const std::string second = testsupport::runInChild([&] {
        Outcome outcome = attempt(sandbox.configuration());
        std::ostringstream text;
        text << outcome << " / reports " << reports.size();
        return text.str();
    });

    EXPECT_EQ(second, "installer failure: 다른 설치기가 실행 중입니다. / reports 0");
    EXPECT_TRUE(fs::exists(abandoned));
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.applications() / ".Pendrel.backup"), kPreviousVersion);
    EXPECT_TRUE(sandbox.server().requests().empty());
}

// Cancellation at each long stage of the attempt: the attempt ends with CancellationError, the
// previous bundle stays installed, the work directory is gone and the lock is free.
struct CancellationCase {
    const char* name;
    // Arranges the sandbox before the attempt (may be empty).
    std::function<void(InstallSandbox&)> arrange;
    // Sees every report and cancels at the right moment, possibly from `canceller`, a thread of
    // the test's own that it may start.
    std::function<void(const InstallProgress&, InstallSandbox&, Cancellation&, std::jthread& canceller)> cancelWhen;
};

// A case reads as its name in gtest's output, not as a dump of its bytes.
void PrintTo(const CancellationCase& test, std::ostream* out) {
    *out << test.name;
}

class InstallerCancellationTest : public InstallerTest, public ::testing::WithParamInterface<CancellationCase> {
protected:
    // Declared after the sandbox and the cancellation it uses (in the base), so it is asked to
    // stop and joined before they go.
    std::jthread canceller;
};

std::function<void(const InstallProgress&, InstallSandbox&, Cancellation&, std::jthread&)> cancelOn(std::string message) {
    return [message](const InstallProgress& report, InstallSandbox&, Cancellation& cancellation, std::jthread&) {
        if (report.message() == message) {
            cancellation.cancel();
        }
    };
}

TEST_P(InstallerCancellationTest, LeavesThePreviousBundleNoWorkDirectoryAndTheLockFree) {
    const CancellationCase& test = GetParam();
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    std::optional<LauncherStandIn> app;
    if (test.arrange) {
        test.arrange(sandbox);
    }
    if (std::string(test.name) == "LauncherStop") {
        app.emplace(sandbox.installPath() / "Contents/MacOS/Pendrel", OnTerm::Ignore);
    }

    const Outcome outcome = attempt(sandbox.configuration(), [&](const InstallProgress& report) {
        test.cancelWhen(report, sandbox, cancellation, canceller);
    });

    EXPECT_EQ(outcome, kCancelled) << test.name;
    expectPreviousKept(test.name);
    EXPECT_FALSE(reported("설치 파일 교체 중…")) << test.name;
    EXPECT_EQ(questions, 0) << test.name;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, InstallerCancellationTest,
    ::testing::Values(
        // A slow archive, so that the download is still running when the first report comes.
        CancellationCase{"Download",
                         [](InstallSandbox& sandbox) {
                             testsupport::TestResponse slow;
                             slow.chunkSize = 64 * 1024;
                             slow.chunkDelaySeconds = 0.05;
                             ReleaseBundle bundle;
                             bundle.version = kNewVersion;
                             bundle.fillerBytes = 2 * 1024 * 1024;
                             sandbox.publish(bundle, slow);
                         },
                         cancelOn("다운로드 중…")},
        CancellationCase{"Hashing", {}, cancelOn("서명 확인 중…")},
        CancellationCase{"Extraction", {}, cancelOn("앱 파일 배치 중…")},
        // The strict signature check takes long; the attempt is cancelled once it has started.
        CancellationCase{"ValidationTool",
                         [](InstallSandbox& sandbox) { sandbox.systemRoot().setBehaviour("/usr/bin/codesign", 0, "", 20); },
                         [](const InstallProgress& report, InstallSandbox& sandbox, Cancellation& cancellation,
                            std::jthread& canceller) {
                             if (report.message() != "새 앱 확인 중…") {
                                 return;
                             }
                             canceller = std::jthread([&sandbox, &cancellation](std::stop_token stop) {
                                 const auto deadline = std::chrono::steady_clock::now() + 10s;
                                 while (!stop.stop_requested() && sandbox.systemRoot().calls("/usr/bin/codesign").empty() &&
                                        std::chrono::steady_clock::now() < deadline) {
                                     std::this_thread::sleep_for(10ms);
                                 }
                                 cancellation.cancel();
                             });
                         }},
        CancellationCase{"LauncherStop", {}, cancelOn("런처 종료 대기 중…")}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the new bundle is in place nothing is undone: a launcher that cannot be started is
// reported as such, with the new version installed and the work directory gone.
TEST_F(InstallerTest, LaunchFailureAfterTheSwapSaysTheAppWasInstalled) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    sandbox.systemRoot().setBehaviour("/usr/bin/open", 1, "LSOpenURLsWithRole() failed\n");

    EXPECT_EQ(attempt(sandbox.configuration()),
              failure("앱 설치는 완료됐지만 실행에 실패했습니다: open -n -a " + sandbox.installPath().string() +
                      ": exit status 1: LSOpenURLsWithRole() failed"));

    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_EQ(workDirectories(), std::vector<std::string>{});
    EXPECT_TRUE(lockIsFree());
    EXPECT_EQ(reportMessages().back(), "실행 중…");
}

// A launch that never returns ends at the opener's time limit, as the same failure.
TEST_F(InstallerTest, LaunchThatNeverEndsFailsAtTheTimeLimitSayingTheAppWasInstalled) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    testsupport::NeverEndingTool open(sandbox.systemRoot(), "/usr/bin/open", "opening");
    const std::unique_ptr<platform::ApplicationOpener> opener = platform::ApplicationOpener::openCommand(500ms);
    launcherEnvironment.opener = opener.get();

    Outcome outcome;
    std::chrono::steady_clock::time_point launching;
    EXPECT_TRUE(open.endWithin(60s, [&] {
        outcome = attempt(sandbox.configuration(), [&](const InstallProgress& report) {
            if (report.message() == "실행 중…") {
                launching = std::chrono::steady_clock::now();
            }
        });
    })) << "the attempt waits for open without a limit";
    EXPECT_LT(std::chrono::steady_clock::now() - launching, 500ms + 5s);

    EXPECT_EQ(outcome, failure("앱 설치는 완료됐지만 실행에 실패했습니다: open -n -a " + sandbox.installPath().string() +
                               ": still running after 0.5 s: opening"));
    EXPECT_FALSE(open.exists());
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_TRUE(lockIsFree());
    EXPECT_EQ(reportMessages().back(), "실행 중…");
}

// The instance files come after the swap too: a missing product icon fails the attempt with the
// new version installed, and the launcher is not started.
TEST_F(InstallerTest, InstanceFailureAfterTheSwapSaysTheAppWasInstalled) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());
    fs::remove(sandbox.resources() / "icon.png");
    ProductConfiguration config = sandbox.configuration();
    config.instanceId = "main";

    EXPECT_EQ(attempt(config), failure("앱 설치는 완료됐지만 인스턴스 준비에 실패했습니다: open " +
                                       (sandbox.resources() / "icon.png").string() + ": No such file or directory"));

    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
    EXPECT_TRUE(sandbox.systemRoot().calls("/usr/bin/open").empty());
}

// The shortcut comes after the swap: a shortcut for another instance is skipped with a warning in
// the log, a malformed one fails the attempt with the new version installed.
TEST_F(InstallerTest, ShortcutIsInstalledSkippedOrReportedAfterTheSwap) {
    struct Case {
        const char* embeddedInstance;
        const char* embeddedExecutable;
        Outcome expected;
        bool installed;
        const char* warning;
    };
    const Case cases[] = {
        {"main", "Kelvane", kSucceeded, true, nullptr},
        {"other", "Kelvane", kSucceeded, false, "실행 인스턴스가 제품 설정과 달라 내장 바로가기 설치를 건너뜁니다."},
        {"main", "Pendrel", failure("앱 설치는 완료됐지만 바로가기 설치에 실패했습니다: 내장된 바로가기 앱의 설정이 올바르지 않습니다."),
         false, nullptr},
    };
    ProductConfiguration config = sandbox.configuration();
    config.instanceId = "main";
    config.launcherBundleName = "Pendrel Main.app";
    for (const Case& test : cases) {
        const std::string context = std::string(test.embeddedInstance) + " / " + test.embeddedExecutable;
        fs::remove_all(sandbox.applications());
        sandbox.installBundle(kPreviousVersion);
        sandbox.publish(release());
        sandbox.writeEmbeddedShortcut(test.embeddedInstance, test.embeddedExecutable);
        const std::size_t firstLine = logMessages().size();

        EXPECT_EQ(attempt(config), test.expected) << context;

        EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion) << context;
        EXPECT_EQ(fs::exists(sandbox.applications() / "Pendrel Main.app"), test.installed) << context;
        const auto lines = logMessages();
        const std::vector<std::string> attemptLines(lines.begin() + firstLine, lines.end());
        const auto shortcutLine = std::find(attemptLines.begin(), attemptLines.end(), "바로가기 설치 중…");
        ASSERT_NE(shortcutLine, attemptLines.end()) << context;
        if (test.warning) {
            EXPECT_EQ(*std::next(shortcutLine), test.warning) << context;
        }
    }
}

// A cancellation that arrives once the swap has begun is not acted on.
TEST_F(InstallerTest, CancellationDuringTheSwapIsNotActedOn) {
    sandbox.installBundle(kPreviousVersion);
    sandbox.publish(release());

    EXPECT_EQ(attempt(sandbox.configuration(),
                      [&](const InstallProgress& report) {
                          if (report.message() == "설치 파일 교체 중…") {
                              cancellation.cancel();
                          }
                      }),
              kSucceeded);
    EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), kNewVersion);
}

// Failures before the swap keep the previous bundle and leave nothing behind.
TEST_F(InstallerTest, FailuresBeforeTheSwapKeepThePreviousBundle) {
    struct Case {
        const char* name;
        std::function<void(InstallSandbox&)> arrange;
        Outcome expected;
    };
    const Case cases[] = {
        {"signature text is not base64",
         [](InstallSandbox& sandbox) {
             testsupport::TestResponse manifest;
             manifest.body = R"({"version":"2.0.0","url":"releases/Pendrel-2.0.0.tar.gz","signature":"dW50cnVzdGVk\n"})";
             sandbox.server().serve("/manifest.json", manifest);
         },
         failure("배포 서명 형식이 올바르지 않습니다.")},
        {"archive signed by another key",
         [](InstallSandbox& sandbox) {
             const auto other = testsupport::SigningKey::generate(sandbox.resources() / "other-key");
             testsupport::TestResponse manifest;
             manifest.body = R"({"version":"2.0.0","url":"releases/Pendrel-2.0.0.tar.gz","signature":")" +
                             other.signBase64(sandbox.resources() / "icon.png") + "\"}";
             sandbox.server().serve("/manifest.json", manifest);
         },
         failure("배포 서명 형식 또는 공개 키가 올바르지 않습니다.")},
        {"strict signature check fails",
         [](InstallSandbox& sandbox) {
             sandbox.systemRoot().setBehaviour("/usr/bin/codesign", 1, "invalid signature");
         },
         failure("codesign: invalid signature")},
        {"manifest missing",
         [](InstallSandbox& sandbox) {
             testsupport::TestResponse missing;
             missing.status = 404;
             sandbox.server().serve("/manifest.json", missing);
         },
         failure("macOS 배포 파일을 찾을 수 없습니다. 서버의 최신 배포 등록 상태를 확인해 주세요.")},
    };
    for (const Case& test : cases) {
        fs::remove_all(sandbox.applications());
        sandbox.installBundle(kPreviousVersion);
        sandbox.systemRoot().setBehaviour("/usr/bin/codesign", 0);
        sandbox.publish(release());
        test.arrange(sandbox);

        EXPECT_EQ(attempt(sandbox.configuration()), test.expected) << test.name;
        expectPreviousKept(test.name);
        EXPECT_FALSE(fs::exists(sandbox.applications() / ".Pendrel.staging")) << test.name;
    }
}

// A configuration that fails its own rules ends the attempt before anything on disk is touched,
// the Applications folder included.
TEST_F(InstallerTest, InvalidConfigurationTouchesNothing) {
    ProductConfiguration config = sandbox.configuration();
    config.appBundleId = "dev.example.other";

    EXPECT_EQ(attempt(config), failure("잘못된 앱 식별자입니다."));

    EXPECT_FALSE(fs::exists(sandbox.applications()));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(logMessages().empty());
    EXPECT_TRUE(sandbox.server().requests().empty());
}

// An "Applications" folder that is a symbolic link is refused before the lock is taken; nothing
// appears where it points.
TEST_F(InstallerTest, ApplicationsFolderThatIsALinkIsRefused) {
    TemporaryFolder elsewhere;
    fs::create_directory_symlink(elsewhere.path(), sandbox.applications());
    sandbox.publish(release());

    EXPECT_EQ(attempt(sandbox.configuration()), failure(kLinkRefused + sandbox.applications().string()));

    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(reports.empty());
}

// Folders without owner write or search permission, in a release or made by the launcher at run
// time, never block an update. Each sequence runs as an ordinary user and is followed by a good
// release, which must install and leave nothing behind but the bundle, the shortcut and the lock.
TEST_F(InstallerTest, ReadOnlyFoldersNeverBlockAnUpdate) {
    using Modes = std::vector<std::pair<std::string, fs::perms>>;
    const Modes readOnlyInside = {{"Contents/Resources/locales", fs::perms(0555)},
                                  {"Contents/Frameworks/Engine.framework/Versions", fs::perms(0555)}};
    const Modes closedInside = {{"Contents/Resources/locales", fs::perms(0000)}};
    struct Step {
        const char* version;
        Modes folderModes;
        std::string expected;
        // Runs before the attempt (may be empty).
        std::function<void(InstallSandbox&)> arrange = {};
        std::string cancelAt = {};
        std::string minimumSystemVersion = "14.0";
    };
    const std::string succeeded = "success";
    // The launcher makes a read-only cache folder inside its bundle while it runs.
    const auto launcherMakesReadOnlyFolder = [](InstallSandbox& sandbox) {
        const fs::path cache = sandbox.installPath() / "Contents/cache";
        fs::create_directories(cache / "plugins");
        testsupport::writeFile(cache / "plugins/index", "cached");
        testsupport::giveTreeToUnprivilegedUser(cache);
        fs::permissions(cache / "plugins", fs::perms(0555));
        fs::permissions(cache, fs::perms(0555));
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"read-only folders inside, installed then updated",
         {{"1.0.0", readOnlyInside, succeeded}, {"2.0.0", readOnlyInside, succeeded}}},
        {"folder without any permission inside, installed then updated",
         {{"1.0.0", closedInside, succeeded}, {"2.0.0", closedInside, succeeded}}},
        {"read-only folder inside, refused by validation",
         {{"2.0.0", readOnlyInside, "installer failure: 이 런처는 macOS 15.0 이상이 필요합니다.", {}, "", "15.0"}}},
        {"read-only folder inside, cancelled after the extraction",
         {{"2.0.0", readOnlyInside, "cancelled", {}, "새 앱 확인 중…"}}},
        {"read-only bundle root, installed then updated",
         {{"1.0.0", {{"", fs::perms(0555)}}, succeeded}, {"2.0.0", {{"", fs::perms(0555)}}, succeeded}}},
        {"bundle root without any permission, installed then updated",
         {{"1.0.0", {{"", fs::perms(0000)}, {"Contents", fs::perms(0500)}}, succeeded},
          {"2.0.0", {{"", fs::perms(0000)}}, succeeded}}},
        {"read-only folder made by the launcher, updated twice",
         {{"1.0.0", {}, succeeded}, {"2.0.0", {}, succeeded, launcherMakesReadOnlyFolder},
          {"3.0.0", {}, succeeded, launcherMakesReadOnlyFolder}}},
    };
    const ProductConfiguration config = userConfiguration();
    for (const Sequence& sequence : sequences) {
        testsupport::removeAll(sandbox.applications());
        std::vector<Step> steps = sequence.steps;
        steps.push_back({"9.0.0", {}, succeeded});
        for (const Step& step : steps) {
            const std::string context = std::string(sequence.name) + " / " + step.version;
            ReleaseBundle bundle;
            bundle.version = step.version;
            bundle.folderModes = step.folderModes;
            bundle.minimumSystemVersion = step.minimumSystemVersion;
            sandbox.publish(bundle);
            if (step.arrange) {
                step.arrange(sandbox);
            }

            const std::string outcome = attemptAsUser(config, std::nullopt, step.cancelAt);
            EXPECT_EQ(outcome, step.expected) << context;
            if (outcome != step.expected) {
                break;
            }
            EXPECT_EQ(workDirectories(), std::vector<std::string>{}) << context;
            if (step.expected != succeeded) {
                continue;
            }
            // The installed bundle keeps the archive's modes, and its links point where they did. The
            // bundle's own mode is read first, since looking inside may take opening it up.
            const auto modeOf = [&](const std::string& folder) {
                return static_cast<unsigned>(fs::symlink_status(sandbox.installPath() / folder).permissions());
            };
            const unsigned rootMode = modeOf("");
            const OwnerAccess access(sandbox.installPath());
            for (const auto& [folder, mode] : step.folderModes) {
                EXPECT_EQ(folder.empty() ? rootMode : modeOf(folder), static_cast<unsigned>(mode))
                    << context << " / " << folder << " (modes in decimal)";
            }
            EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), step.version) << context;
            EXPECT_EQ(fs::read_symlink(sandbox.installPath() / "Contents/Frameworks/Engine.framework/Versions/Current"),
                      "A")
                << context;
        }
        EXPECT_EQ(sandbox.applicationsEntries(),
                  (std::vector<std::string>{".quillmere-installer.lock", "Pendrel Main.app", "Pendrel.app"}))
            << sequence.name;
        for (const std::string& line : userLogMessages()) {
            EXPECT_FALSE(line.starts_with("이전 앱 정리 지연")) << sequence.name << ": " << line;
        }
    }
}

// With a umask that takes the owner's write permission (0277), an attempt still makes every
// folder it needs and writes into it, on a first installation and on an update.
TEST_F(InstallerTest, AUmaskWithoutOwnerWritePermissionChangesNothing) {
    const ProductConfiguration config = userConfiguration();
    for (const char* version : {"1.0.0", "2.0.0"}) {
        ReleaseBundle bundle;
        bundle.version = version;
        sandbox.publish(bundle);

        ASSERT_EQ(attemptAsUser(config, 0277), "success") << version;

        EXPECT_EQ(InstallSandbox::versionAt(sandbox.installPath()), version);
        EXPECT_EQ(sandbox.applicationsEntries(),
                  (std::vector<std::string>{".quillmere-installer.lock", "Pendrel Main.app", "Pendrel.app"}))
            << version;
        const fs::path data = sandbox.home() / "Library/Application Support/Quillmere/data";
        EXPECT_TRUE(fs::exists(data / "icons/main.ico")) << version;
        EXPECT_TRUE(fs::exists(data / "pending-local-instances/main.json")) << version;
    }
}

}  // namespace
