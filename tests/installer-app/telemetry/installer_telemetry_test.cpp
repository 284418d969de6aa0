#include "installer-app/telemetry/installer_telemetry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer-app/telemetry/client.h"
#include "tests/installer-app/telemetry/helper_process.h"
#include "tests/installer-app/telemetry/silent_listener.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using testsupport::ProcessResult;

namespace {

using Variables = std::map<std::string, std::optional<std::string>>;

// Each case runs the helper program from an installer bundle of its own, in a home of its own,
// so that the facade's process-wide state and the crash folder start fresh.
class InstallerTelemetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(executable_.parent_path());
        fs::copy_file(TELEMETRY_HELPER, executable_);
    }

    // Writes the bundle's Info.plist with the given string values.
    void writeInfo(const std::map<std::string, std::string>& strings) {
        std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
        for (const auto& [key, value] : strings) {
            xml += "<key>" + key + "</key><string>" + value + "</string>";
        }
        testsupport::writeFile(home_ / "Zephrane.app/Contents/Info.plist", xml + "</dict></plist>");
    }

    ProcessResult run(const std::vector<std::string>& steps, const Variables& variables = {}) {
        Variables environment = {{"HOME", home_.path().string()},
                                 {"XDG_CACHE_HOME", cache().string()},
                                 {"SENTRY_DSN", std::nullopt},
                                 {"SENTRY_RELEASE", std::nullopt},
                                 {"SENTRY_ENVIRONMENT", std::nullopt}};
        for (const auto& [name, value] : variables) {
            environment[name] = value;
        }
        return testsupport::runProcess(executable_, steps, environment);
    }

    fs::path cache() const { return home_ / "cache"; }

    fs::path crashFolder(const std::string& dsn) const {
        app::telemetry::Options options;
        options.dsn = dsn;
        options.cacheDirectoryPath = cache();
        return app::telemetry::Client::crashFolder(options);
    }

    static std::string dsnFor(uint16_t port, const std::string& scheme = "https") {
        return scheme + "://4f2c9e@127.0.0.1:" + std::to_string(port) + "/42";
    }

    testsupport::TemporaryFolder home_;
    fs::path executable_ = home_ / "Zephrane.app/Contents/MacOS/Zephrane";
};

bool exitedNormally(const ProcessResult& result) {
    return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

}  // namespace

TEST_F(InstallerTelemetryTest, FlushGivesUpAfterAboutTwoSecondsWhenTheServerNeverAnswers) {
    testsupport::SilentListener server;
    auto begin = std::chrono::steady_clock::now();
    ProcessResult result = run({"start", "capture=failure:멈춘 서버", "flush"}, {{"SENTRY_DSN", dsnFor(server.port())}});
    auto total = std::chrono::steady_clock::now() - begin;

    ASSERT_TRUE(exitedNormally(result)) << result.status;
    ASSERT_EQ(result.output.rfind("flush-ms ", 0), 0u) << result.output;
    int flushMilliseconds = std::stoi(result.output.substr(9));
    EXPECT_GE(flushMilliseconds, 1900);
    EXPECT_LE(flushMilliseconds, 3000);
    // The exit does not wait for the hung transfer either.
    EXPECT_LT(total, std::chrono::seconds(6));
    EXPECT_GE(server.acceptedConnections(), 1);
}

TEST_F(InstallerTelemetryTest, WithTelemetryOffNothingOfTheClientRuns) {
    testsupport::SilentListener server;
    struct Case {
        std::string name;
        std::map<std::string, std::string> info;
        Variables variables;
        std::vector<std::string> steps;
    };
    const std::string valid = dsnFor(server.port());
    const std::vector<Case> cases = {
        {"no DSN anywhere", {}, {}, {}},
        {"SENTRY_DSN present but empty", {{"SentryDSN", valid}}, {{"SENTRY_DSN", ""}}, {}},
        {"http", {{"SentryDSN", dsnFor(server.port(), "http")}}, {}, {}},
        {"no user part", {{"SentryDSN", "https://127.0.0.1:" + std::to_string(server.port()) + "/42"}}, {}, {}},
        {"no path", {{"SentryDSN", "https://4f2c9e@127.0.0.1:" + std::to_string(server.port())}}, {}, {}},
        {"second start after the DSN appears", {}, {{"SENTRY_DSN", ""}}, {"setenv=SENTRY_DSN=" + valid, "start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeInfo(c.info);
        std::vector<std::string> steps = {"start"};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const char* step : {"attempt=dev.tql.quillmere", "phase=다운로드 중…", "capture=failure:실패", "flush",
                                 "crash=abort"}) {
            steps.emplace_back(step);
        }
        ProcessResult result = run(steps, c.variables);

        // The default action of SIGABRT, untouched: no handler ran, no report was kept.
        ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
        EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
        EXPECT_EQ(result.output, "flush-ms 0\n");
        EXPECT_FALSE(fs::exists(cache()));
        EXPECT_EQ(server.acceptedConnections(), 0);
    }
}
