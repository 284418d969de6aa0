#include "install-engine/installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "install-engine/installation_lock.h"
#include "install-engine/installer_failure.h"
#include "tests/support/forked_child.h"
#include "tests/support/install_sandbox.h"
#include "tests/support/launcher_stand_in.h"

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
        Installer installer(config, sandbox.resources(), log, sandbox.home(), [this] {
            ++questions;
            return answer;
        });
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

    InstallSandbox sandbox;
    TemporaryFolder logFolder;
    std::shared_ptr<engine::InstallLog> log = std::make_shared<engine::InstallLog>(logFolder.path());
    Cancellation cancellation;
    bool answer = false;
    std::atomic<int> questions = 0;
    std::mutex reportsLock;
    std::vector<InstallProgress> reports;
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

}  // namespace
