#include "installer-app/telemetry/installer_telemetry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer-app/telemetry/client.h"
#include "tests/installer-app/telemetry/envelope_reader.h"
#include "tests/installer-app/telemetry/helper_process.h"
#include "tests/installer-app/telemetry/refusing_port.h"
#include "tests/installer-app/telemetry/silent_listener.h"
#include "tests/support/https_test_server.h"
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

const std::string preparing = "설치 준비 중…";
const std::string downloading = "다운로드 중…";
const std::string verifying = "서명 확인 중…";

// An ingest server: every envelope posted to project 42 is accepted.
class IngestServer {
public:
    // On a free port, or on `port` when it is not 0.
    explicit IngestServer(int port = 0) : server_(port) { serve(200, {}, R"({"id":"accepted"})"); }

    static constexpr const char* envelopePath = "/api/42/envelope/";
    std::string dsn() const { return "https://4f2c9e@127.0.0.1:" + std::to_string(server_.port()) + "/42"; }
    std::string caFile() const { return server_.caFile().string(); }
    void serve(int status, const testsupport::HeaderList& headers, const std::string& body) {
        testsupport::TestResponse response;
        response.status = status;
        response.headers = headers;
        response.body = body;
        server_.serve(envelopePath, response);
    }
    std::vector<testsupport::ReceivedRequest> requests() const { return server_.requests(); }

    // The event of every request so far, each checked to be one event in one envelope.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> events;
        for (const testsupport::ReceivedRequest& request : requests()) {
            testsupport::Envelope envelope = testsupport::parseEnvelope(testsupport::gunzip(request.body));
            EXPECT_EQ(envelope.items.size(), 1u);
            if (envelope.items.empty()) {
                continue;
            }
            EXPECT_EQ(envelope.items[0].header["type"], "event");
            events.push_back(nlohmann::json::parse(envelope.items[0].payload));
            EXPECT_EQ(envelope.header["event_id"], events.back()["event_id"]);
        }
        return events;
    }

private:
    testsupport::HttpsTestServer server_;
};

// A crash report as the crash handler leaves it, last written at `written`.
void storeCrashReport(const fs::path& folder, const std::string& eventId, fs::file_time_type written) {
    fs::create_directories(folder);
    fs::path file = folder / (eventId + ".json");
    testsupport::writeFile(file, R"({"event_id":")" + eventId + R"(","level":"fatal"})");
    fs::last_write_time(file, written);
}

// 32 hexadecimal digits that differ in the last two only.
std::string eventIdNumber(int number) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(number));
    return std::string(30, 'a') + digits;
}

std::vector<std::string> fileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> breadcrumbMessages(const nlohmann::json& event) {
    std::vector<std::string> messages;
    for (const nlohmann::json& crumb : event["breadcrumbs"]["values"]) {
        messages.push_back(crumb["message"]);
    }
    return messages;
}

const std::regex uuidForm("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
const std::regex eventIdForm("[0-9a-f]{32}");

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
        {"a path that names no project", {{"SentryDSN", "https://4f2c9e@127.0.0.1:" + std::to_string(server.port()) + "/"}},
         {}, {}},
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

TEST_F(InstallerTelemetryTest, ReportsTheRequestTagsBreadcrumbsAndErrorOfAnAttempt) {
    IngestServer server;
    writeInfo({{"SentryDSN", server.dsn()}, {"CFBundleShortVersionString", "3.1.0"}, {"SentryEnvironment", "staging"}});
    ProcessResult result = run({"start", "attempt=dev.tql.quillmere", "phase=" + downloading, "phase=" + downloading,
                                "phase=" + verifying, "phase=" + downloading,
                                "capture=failure:서명이 올바르지 않습니다.", "flush"},
                               {{"SSL_CERT_FILE", server.caFile()}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;

    std::vector<testsupport::ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const testsupport::ReceivedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    EXPECT_EQ(request.header("X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_client=zephrane-telemetry/1.0.0, sentry_key=4f2c9e");
    EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");

    testsupport::Envelope envelope = testsupport::parseEnvelope(testsupport::gunzip(request.body));
    ASSERT_EQ(envelope.items.size(), 1u);
    EXPECT_EQ(envelope.items[0].header["type"], "event");
    EXPECT_EQ(envelope.items[0].header["length"], envelope.items[0].payload.size());
    nlohmann::json event = nlohmann::json::parse(envelope.items[0].payload);

    EXPECT_EQ(envelope.header["event_id"], event["event_id"]);
    EXPECT_TRUE(std::regex_match(event["event_id"].get<std::string>(), eventIdForm)) << event["event_id"];
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["release"], "quillmere-darwin-installer@3.1.0");
    EXPECT_EQ(event["environment"], "staging");
    EXPECT_FALSE(event.contains("user"));

    nlohmann::json tags = event["tags"];
    std::string attempt = tags.value("install_attempt", "");
    EXPECT_TRUE(std::regex_match(attempt, uuidForm)) << attempt;
    EXPECT_EQ(tags, (nlohmann::json{{"app", "quillmere-darwin-installer"},
                                    {"os", "macos"},
                                    {"arch", "arm64"},
                                    {"phase", downloading},
                                    {"install_attempt", attempt},
                                    {"bundle_id", "dev.tql.quillmere"}}));

    EXPECT_EQ(breadcrumbMessages(event), (std::vector<std::string>{preparing, downloading, verifying, downloading}));
    std::string previous;
    for (const nlohmann::json& crumb : event["breadcrumbs"]["values"]) {
        EXPECT_EQ(crumb["level"], "info");
        EXPECT_EQ(crumb["category"], "installation");
        std::string timestamp = crumb["timestamp"];
        EXPECT_TRUE(std::regex_match(timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << timestamp;
        EXPECT_LE(previous, timestamp);
        previous = timestamp;
    }
    EXPECT_LE(previous, event["timestamp"].get<std::string>());

    nlohmann::json exception = event["exception"]["values"];
    ASSERT_EQ(exception.size(), 1u);
    EXPECT_EQ(exception[0]["type"], "engine::InstallerFailure");
    EXPECT_EQ(exception[0]["value"], "서명이 올바르지 않습니다.");
}

TEST_F(InstallerTelemetryTest, EveryAttemptBeginsWithItsPreparationBreadcrumbAndAnIdOfItsOwn) {
    IngestServer server;
    ProcessResult result = run({"start", "capture=failure:before", "attempt=dev.tql.quillmere", "phase=" + preparing,
                                "capture=failure:first", "attempt=dev.tql.other", "capture=failure:second", "flush"},
                               {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", " \n" + server.dsn() + "\n"}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;

    std::vector<nlohmann::json> events = server.events();
    ASSERT_EQ(events.size(), 3u);
    // Without a property list, the release and environment are the defaults.
    EXPECT_EQ(events[0]["release"], "quillmere-darwin-installer@unknown");
    EXPECT_EQ(events[0]["environment"], "production");
    EXPECT_EQ(events[0]["tags"], (nlohmann::json{{"app", "quillmere-darwin-installer"},
                                                 {"os", "macos"},
                                                 {"arch", "arm64"},
                                                 {"phase", "startup"}}));
    EXPECT_EQ(breadcrumbMessages(events[0]), std::vector<std::string>{});

    EXPECT_EQ(breadcrumbMessages(events[1]), std::vector<std::string>{preparing});
    EXPECT_EQ(breadcrumbMessages(events[2]), (std::vector<std::string>{preparing, preparing}));
    EXPECT_EQ(events[1]["tags"]["bundle_id"], "dev.tql.quillmere");
    EXPECT_EQ(events[2]["tags"]["bundle_id"], "dev.tql.other");
    EXPECT_EQ(events[2]["tags"]["phase"], preparing);
    EXPECT_NE(events[1]["tags"]["install_attempt"], events[2]["tags"]["install_attempt"]);
}

TEST_F(InstallerTelemetryTest, CaptureLeavesOutCancellationsOnly) {
    IngestServer server;
    ProcessResult result = run({"start", "capture=cancellation", "capture=curl:" + std::to_string(CURLE_ABORTED_BY_CALLBACK),
                                "capture=curl:" + std::to_string(CURLE_OPERATION_TIMEDOUT),
                                "capture=system:" + std::to_string(CURLE_ABORTED_BY_CALLBACK), "flush"},
                               {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;

    std::vector<std::pair<std::string, std::string>> sent;
    for (const nlohmann::json& event : server.events()) {
        sent.emplace_back(event["exception"]["values"][0]["type"], event["exception"]["values"][0]["value"]);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                        {"engine::CurlError", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)},
                        {"std::system_error", std::strerror(CURLE_ABORTED_BY_CALLBACK)}}));
}

TEST_F(InstallerTelemetryTest, SecondStartDoesNothing) {
    IngestServer server;
    ProcessResult result = run({"start", "setenv=SENTRY_RELEASE=second", "setenv=SENTRY_DSN=", "start",
                                "capture=failure:x", "flush"},
                               {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()},
                                {"SENTRY_RELEASE", "first"}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;
    std::vector<nlohmann::json> events = server.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["release"], "first");
}

TEST_F(InstallerTelemetryTest, TooManyRequestsDropsReportsForTheTimeTheServerAsks) {
    struct Case {
        std::string name;
        testsupport::HeaderList headers;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"an hour", {{"Retry-After", "3600"}}, 1},
        {"no Retry-After: a minute", {}, 1},
        {"an HTTP date counts as absent", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 1},
        {"no wait", {{"Retry-After", "0"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IngestServer server;
        server.serve(429, c.headers, "");
        ProcessResult result = run({"start", "capture=failure:one", "flush", "capture=failure:two", "flush"},
                                   {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()}});
        ASSERT_TRUE(exitedNormally(result)) << result.status;
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

TEST_F(InstallerTelemetryTest, CrashIsReportedAtTheNextStart) {
    struct Case {
        std::string crash;
        int signal;
        std::string name;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"abort", SIGABRT, "SIGABRT", "Aborted"},
        {"segv", SIGSEGV, "SIGSEGV", "Segmentation fault"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crash);
        IngestServer server;
        Variables variables = {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()}};
        fs::path folder = crashFolder(server.dsn());
        fs::remove_all(folder);

        ProcessResult crashed = run({"start", "attempt=dev.tql.quillmere", "phase=" + verifying, "crash=" + c.crash},
                                    variables);
        ASSERT_FALSE(exitedNormally(crashed));
        // A sanitizer build reports the fault itself and exits; otherwise the signal ends the process.
        if (WIFSIGNALED(crashed.status)) {
            EXPECT_EQ(WTERMSIG(crashed.status), c.signal);
        }
        EXPECT_TRUE(server.requests().empty());
        ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        EXPECT_EQ(fs::directory_iterator(folder)->path().extension(), ".json");

        auto before = std::chrono::system_clock::now();
        ProcessResult next = run({"start", "flush"}, variables);
        ASSERT_TRUE(exitedNormally(next)) << next.status;
        std::vector<nlohmann::json> events = server.events();
        ASSERT_EQ(events.size(), 1u);
        nlohmann::json event = events[0];
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_EQ(event["release"], "quillmere-darwin-installer@unknown");
        EXPECT_EQ(event["tags"]["phase"], verifying);
        EXPECT_EQ(event["tags"]["bundle_id"], "dev.tql.quillmere");
        EXPECT_EQ(breadcrumbMessages(event), (std::vector<std::string>{preparing, verifying}));
        long long seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
        EXPECT_LE(event["timestamp"].get<long long>(), seconds + 1);
        EXPECT_GE(event["timestamp"].get<long long>(), seconds - 60);
        nlohmann::json exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], c.name);
        EXPECT_EQ(exception["value"], c.description);
        EXPECT_EQ(exception["mechanism"]["handled"], false);
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST_F(InstallerTelemetryTest, BrokenCrashReportsAreDroppedSilently) {
    IngestServer server;
    fs::path folder = crashFolder(server.dsn());
    fs::create_directories(folder);
    const std::string goodId = "0123456789abcdef0123456789abcdef";
    testsupport::writeFile(folder / (goodId + ".json"), R"({"event_id":")" + goodId + R"(","level":"fatal"})");
    testsupport::writeFile(folder / "cut-short.json", R"({"event_id":"0123456789abcdef01234567)");
    testsupport::writeFile(folder / "no-id.json", R"({"level":"fatal"})");
    testsupport::writeFile(folder / "bad-id.json", R"({"event_id":"../../etc/passwd"})");
    testsupport::writeFile(folder / "array.json", "[1,2,3]");
    testsupport::writeFile(folder / "oversized.json",
                           R"({"event_id":")" + goodId + R"(","pad":")" + std::string(1024 * 1024, 'x') + "\"}");
    testsupport::writeFile(folder / (goodId + ".tmp"), R"({"event_id":")");
    testsupport::writeFile(home_ / "elsewhere.json", R"({"event_id":"fedcba9876543210fedcba9876543210"})");
    fs::create_symlink(home_ / "elsewhere.json", folder / "link.json");
    fs::create_directory(folder / "folder.json");
    testsupport::writeFile(folder / "unrelated.txt", "kept");

    ProcessResult result = run({"start", "flush"}, {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;

    std::vector<nlohmann::json> events = server.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_id"], goodId);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder.json", "unrelated.txt"}));
    EXPECT_TRUE(fs::exists(home_ / "elsewhere.json"));
}

TEST_F(InstallerTelemetryTest, DsnWithASlashAfterTheProjectIdSends) {
    IngestServer server;
    ProcessResult result = run({"start", "capture=failure:x", "flush"},
                               {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn() + "/"}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;
    std::vector<testsupport::ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, IngestServer::envelopePath);
}

TEST_F(InstallerTelemetryTest, CrashReportStaysUntilAServerTakesIt) {
    testsupport::RefusingPort port;
    const std::string dsn = dsnFor(port.port());
    const fs::path folder = crashFolder(dsn);

    ProcessResult crashed = run({"start", "phase=" + verifying, "crash=abort"}, {{"SENTRY_DSN", dsn}});
    ASSERT_FALSE(exitedNormally(crashed));
    const std::vector<std::string> stored = fileNames(folder);
    ASSERT_EQ(stored.size(), 1u);

    // Connections refused, as without network: the report waits.
    ProcessResult offline = run({"start", "flush"}, {{"SENTRY_DSN", dsn}});
    ASSERT_TRUE(exitedNormally(offline)) << offline.status;
    EXPECT_EQ(fileNames(folder), stored);

    port.release();
    IngestServer server(port.port());
    ASSERT_EQ(server.dsn(), dsn);
    Variables online = {{"SENTRY_DSN", dsn}, {"SSL_CERT_FILE", server.caFile()}};
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " with the server up");
        ProcessResult result = run({"start", "flush"}, online);
        ASSERT_TRUE(exitedNormally(result)) << result.status;
        std::vector<nlohmann::json> events = server.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["event_id"].get<std::string>() + ".json", stored[0]);
        EXPECT_EQ(events[0]["level"], "fatal");
        EXPECT_EQ(events[0]["tags"]["phase"], verifying);
        EXPECT_TRUE(fileNames(folder).empty());
    }
}

TEST_F(InstallerTelemetryTest, StoredCrashReportGoesOnlyOnceTheServerTookOrRefusedItForGood) {
    struct Case {
        int status;
        std::size_t requests;
        bool kept;
    };
    // The second report is not even tried after a 429: it is dropped for the rate limit.
    const std::vector<Case> cases = {
        {200, 2, false}, {202, 2, false}, {400, 2, false}, {413, 2, false},
        {429, 1, true},  {500, 2, true},  {503, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.status));
        IngestServer server;
        server.serve(c.status, {}, "");
        fs::path folder = crashFolder(server.dsn());
        fs::file_time_type now = fs::file_time_type::clock::now();
        storeCrashReport(folder, eventIdNumber(1), now - std::chrono::minutes(2));
        storeCrashReport(folder, eventIdNumber(2), now - std::chrono::minutes(1));

        ProcessResult result = run({"start", "flush"}, {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()}});
        ASSERT_TRUE(exitedNormally(result)) << result.status;
        EXPECT_EQ(server.requests().size(), c.requests);
        std::vector<std::string> expected;
        if (c.kept) {
            expected = {eventIdNumber(1) + ".json", eventIdNumber(2) + ".json"};
        }
        EXPECT_EQ(fileNames(folder), expected);
    }
}

TEST_F(InstallerTelemetryTest, StoredCrashReportsAreBoundedOldestDroppedFirst) {
    IngestServer server;
    server.serve(503, {}, "");
    fs::path folder = crashFolder(server.dsn());
    const int count = static_cast<int>(app::telemetry::maxStoredCrashReports) + 2;
    fs::file_time_type now = fs::file_time_type::clock::now();
    // Written newest first, so that neither the names nor the order of creation tell the age.
    for (int i = count; i >= 1; --i) {
        storeCrashReport(folder, eventIdNumber(i), now - std::chrono::minutes(count - i));
    }

    ProcessResult result = run({"start", "flush"}, {{"SSL_CERT_FILE", server.caFile()}, {"SENTRY_DSN", server.dsn()}});
    ASSERT_TRUE(exitedNormally(result)) << result.status;
    std::vector<std::string> newest;
    for (int i = 3; i <= count; ++i) {
        newest.push_back(eventIdNumber(i));
    }
    std::vector<std::string> sent;
    for (const nlohmann::json& event : server.events()) {
        sent.push_back(event["event_id"]);
    }
    EXPECT_EQ(sent, newest);
    std::vector<std::string> kept;
    for (const std::string& id : newest) {
        kept.push_back(id + ".json");
    }
    EXPECT_EQ(fileNames(folder), kept);
}
