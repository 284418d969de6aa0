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
        {"http://abc@[::1]:9000/7", "http://[::1]:9000/api/7/envelope/",
         "Sentry sentry_version=7, sentry_client=me/1, sentry_key=abc"},
    };
    for (const Case& c : cases) {
        std::optional<Dsn> dsn = Dsn::parse(c.text);
        ASSERT_TRUE(dsn) << c.text;
        EXPECT_EQ(dsn->envelopeUrl, c.envelopeUrl) << c.text;
        EXPECT_EQ(dsn->authHeader("me/1"), c.auth) << c.text;
    }
}

TEST(DsnTest, RefusesWhatNamesNoProject) {
    for (const char* text : {"https://abc@host.example/", "https://abc@host.example", "https://host.example/1",
                             "https://@host.example/1", "ftp://abc@host.example/1", "https://abc@/1", "", "abc"}) {
        EXPECT_FALSE(Dsn::parse(text)) << text;
    }
}
