#include "installer-app/telemetry/dsn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using app::telemetry::Dsn;

TEST(DsnTest, ParsesKeySecretHostPathAndProject) {
    struct Case {
        std::string text;
        std::string envelopeUrl;
        std::string auth;
    };
    const std::vector<Case> cases = {
        {"https://abc@o1.ingest.example.com/42", "https://o1.ingest.example.com/api/42/envelope/",
         "Sentry sentry_version=7, sentry_client=me/1, sentry_key=abc"},
        {"https://abc:shh@127.0.0.1:8443/errors/reports/7", "https://127.0.0.1:8443/errors/reports/api/7/envelope/",
         "Sentry sentry_version=7, sentry_client=me/1, sentry_key=abc, sentry_secret=shh"},
        {"https://abc@[::1]:9000/7", "https://[::1]:9000/api/7/envelope/",
         "Sentry sentry_version=7, sentry_client=me/1, sentry_key=abc"},
        // One "/" after the project id is still that project.
        {"https://abc@o1.ingest.example.com/42/", "https://o1.ingest.example.com/api/42/envelope/",
         "Sentry sentry_version=7, sentry_client=me/1, sentry_key=abc"},
        {"https://abc@127.0.0.1:8443/errors/7/", "https://127.0.0.1:8443/errors/api/7/envelope/",
         "Sentry sentry_version=7, sentry_client=me/1, sentry_key=abc"},
    };
    for (const Case& c : cases) {
        std::optional<Dsn> dsn = Dsn::parse(c.text);
        ASSERT_TRUE(dsn) << c.text;
        EXPECT_EQ(dsn->envelopeUrl, c.envelopeUrl) << c.text;
        EXPECT_EQ(dsn->authHeader("me/1"), c.auth) << c.text;
    }
}

TEST(DsnTest, RefusesWhatNamesNoProjectOrIsNotHttps) {
    using namespace std::string_literals;
    for (const std::string& text :
         {"https://abc@host.example/"s, "https://abc@host.example"s, "https://abc@host.example//"s,
          "https://abc@host.example?x=/1"s, "https://host.example/1"s, "https://@host.example/1"s,
          "https://:shh@host.example/1"s, "https://abc@/1"s, "http://abc@host.example/1"s,
          "HTTPS://abc@host.example/1"s, "ftp://abc@host.example/1"s, "https://abc@host.example/1\0/2"s, ""s,
          "abc"s}) {
        EXPECT_FALSE(Dsn::parse(text)) << text;
    }
}
