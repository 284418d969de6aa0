#include "installer-app/telemetry/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer-app/telemetry/telemetry_settings.h"
#include "tests/installer-app/telemetry/envelope_reader.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

using app::telemetry::Breadcrumb;
using app::telemetry::Client;
using app::telemetry::Level;
using app::telemetry::Options;

namespace {

struct NotAnException {};

}  // namespace

TEST(ClientTest, KeepsTheNewestBreadcrumbsOldestFirstAndNamesAnyThrownType) {
    testsupport::HttpsTestServer server;
    testsupport::ScopedEnvironmentVariable trust("SSL_CERT_FILE", server.caFile().string());
    testsupport::TemporaryFolder cache;
    testsupport::TestResponse accepted;
    server.serve("/prefix/api/7/envelope/", accepted);

    Options options;
    options.dsn = "https://abc@127.0.0.1:" + std::to_string(server.port()) + "/prefix/7";
    options.releaseName = "r";
    options.cacheDirectoryPath = cache.path();
    options.enableCrashHandler = false;
    Client client(options);
    ASSERT_TRUE(client.isEnabled());
    for (int i = 0; i < 105; ++i) {
        Breadcrumb crumb(i % 2 == 0 ? Level::info : Level::warning, "test");
        crumb.setMessage("crumb " + std::to_string(i));
        client.addBreadcrumb(crumb);
    }
    client.captureError(std::make_exception_ptr(NotAnException{}));
    client.captureError(std::make_exception_ptr(42));
    client.flush(std::chrono::seconds(10));

    std::vector<testsupport::ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<nlohmann::json> events;
    for (const testsupport::ReceivedRequest& request : requests) {
        EXPECT_EQ(request.path, "/prefix/api/7/envelope/");
        EXPECT_EQ(request.header("X-Sentry-Auth"),
                  "Sentry sentry_version=7, sentry_client=zephrane-telemetry/1.0.0, sentry_key=abc");
        testsupport::Envelope envelope = testsupport::parseEnvelope(testsupport::gunzip(request.body));
        ASSERT_EQ(envelope.items.size(), 1u);
        events.push_back(nlohmann::json::parse(envelope.items[0].payload));
    }
    nlohmann::json crumbs = events[0]["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "crumb 5");
    EXPECT_EQ(crumbs.front()["level"], "warning");
    EXPECT_EQ(crumbs.back()["message"], "crumb 104");
    EXPECT_EQ(crumbs.back()["level"], "info");
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "(anonymous namespace)::NotAnException");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "unknown error");
    EXPECT_EQ(events[1]["exception"]["values"][0]["type"], "int");
    // Nothing of the crash handler without it: no folder in the cache.
    EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
}

TEST(ClientTest, UnusableDsnLeavesTheClientInertAndTheCacheUntouched) {
    testsupport::TemporaryFolder cache;
    for (const char* dsn : {"", "https://abc@host.example/", "https://host.example/1", "mailto:abc@host.example"}) {
        Options options;
        options.dsn = dsn;
        options.cacheDirectoryPath = cache.path();
        Client client(options);
        EXPECT_FALSE(client.isEnabled()) << dsn;
        client.addBreadcrumb(Breadcrumb(Level::info, "test"));
        client.captureError(std::make_exception_ptr(std::runtime_error("x")));
        auto begin = std::chrono::steady_clock::now();
        client.flush(std::chrono::seconds(5));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100)) << dsn;
    }
    EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
}

TEST(ClientTest, SendsToEveryDsnTheSettingsAcceptThatNamesAProject) {
    testsupport::TemporaryFolder cache;
    struct Case {
        const char* text;
        bool settingsAccept;
        bool clientSends;
    };
    const Case cases[] = {
        {"https://abc@host.example/42", true, true},
        {"https://abc@host.example/42/", true, true},
        {"https://abc:shh@host.example:8443/prefix/42/", true, true},
        {" https://abc@host.example/42\n", true, true},
        // Accepted by the settings, but naming no project: the facade leaves telemetry off.
        {"https://abc@host.example/", true, false},
        {"https://abc@host.example", false, false},
        {"http://abc@host.example/42", false, false},
        {"HTTPS://abc@host.example/42", false, false},
        {"https://host.example/42", false, false},
    };
    for (const Case& c : cases) {
        app::TelemetrySettings settings({{"SENTRY_DSN", c.text}}, std::nullopt);
        EXPECT_EQ(settings.dsn().has_value(), c.settingsAccept) << c.text;
        Options options;
        options.dsn = settings.dsn().value_or(c.text);
        options.cacheDirectoryPath = cache.path();
        options.enableCrashHandler = false;
        Client client(options);
        EXPECT_EQ(client.isEnabled(), c.clientSends) << c.text;
    }
}
