#include "installer-app/telemetry/telemetry_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/encodings.h"

using app::TelemetrySettings;
using platform::PropertyList;

namespace {

using Environment = std::map<std::string, std::string>;

const std::string validDsn = "https://0123abcd@errors.example.com/42";

// An information property list holding `entries`, each a key and its value's XML.
std::optional<PropertyList> infoPlist(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
    for (const auto& [key, value] : entries) {
        xml += "<key>" + key + "</key>" + value;
    }
    return PropertyList::parse(xml + "</dict></plist>");
}

std::string string(const std::string& text) {
    return "<string>" + text + "</string>";
}

}  // namespace

TEST(TelemetrySettingsTest, DsnMustBeAnHttpsAddressWithHostKeyAndPath) {
    struct Case {
        std::string text;
        std::optional<std::string> dsn;
    };
    const std::vector<Case> cases = {
        {validDsn, validDsn},
        {"https://key:secret@errors.example.com:8443/prefix/42", "https://key:secret@errors.example.com:8443/prefix/42"},
        {"https://key@errors.example.com/42/", "https://key@errors.example.com/42/"},
        {"https://key@errors.example.com/prefix/42/", "https://key@errors.example.com/prefix/42/"},
        // A path of a single "/" passes the rule; the facade then finds the client cannot send to
        // it and leaves telemetry off.
        {"https://key@errors.example.com/", "https://key@errors.example.com/"},
        {" \t\n" + validDsn + "\r\n ", validDsn},
        // U+3000, U+00A0, U+2028 and U+0085 count as blanks and line breaks too.
        {"\u3000\u00a0" + validDsn + "\u2028\u0085", validDsn},
        {"http://0123abcd@errors.example.com/42", std::nullopt},
        {"HTTPS://0123abcd@errors.example.com/42", std::nullopt},
        {"https:///42", std::nullopt},
        {"https://0123abcd@/42", std::nullopt},
        {"https://errors.example.com/42", std::nullopt},
        {"https://@errors.example.com/42", std::nullopt},
        {"https://:secret@errors.example.com/42", std::nullopt},
        {"https://0123abcd@errors.example.com", std::nullopt},
        {"https://0123abcd@errors.example.com?x=/42", std::nullopt},
        {"https://0123abcd@errors example.com/42", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
    };
    for (const Case& c : cases) {
        TelemetrySettings fromEnvironment(Environment{{"SENTRY_DSN", c.text}}, std::nullopt);
        EXPECT_EQ(fromEnvironment.dsn(), c.dsn) << "environment: [" << c.text << "]";
        TelemetrySettings fromBundle(Environment{}, infoPlist({{"SentryDSN", string(c.text)}}));
        EXPECT_EQ(fromBundle.dsn(), c.dsn) << "property list: [" << c.text << "]";
    }
}

// A binary property list can hold a NUL inside a string; the address is never judged by the text
// before it.
TEST(TelemetrySettingsTest, DsnHoldingANulIsRefused) {
    const std::string dsn = validDsn + std::string(1, '\0') + "x";
    TelemetrySettings fromBundle(Environment{},
                                 PropertyList::parse(testsupport::binaryPlistOfStrings({{"SentryDSN", dsn}})));
    EXPECT_EQ(fromBundle.dsn(), std::nullopt);
    TelemetrySettings fromEnvironment(Environment{{"SENTRY_DSN", dsn}}, std::nullopt);
    EXPECT_EQ(fromEnvironment.dsn(), std::nullopt);
}

TEST(TelemetrySettingsTest, EnvironmentWinsWheneverPresentAndPropertyListOnlyWithStrings) {
    std::optional<PropertyList> bundle = infoPlist({{"SentryDSN", string(validDsn)},
                                                    {"SentryRelease", string("installer@9.9")},
                                                    {"SentryEnvironment", string("staging")},
                                                    {"CFBundleShortVersionString", string("2.4.0")}});
    struct Case {
        std::string name;
        Environment environment;
        std::optional<PropertyList> bundle;
        std::optional<std::string> dsn;
        std::string release;
        std::string environmentName;
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, std::nullopt, std::nullopt, "quillmere-darwin-installer@unknown", "production"},
        {"empty property list", {}, infoPlist({}), std::nullopt, "quillmere-darwin-installer@unknown", "production"},
        {"property list", {}, bundle, validDsn, "installer@9.9", "staging"},
        {"variables present but empty",
         {{"SENTRY_DSN", ""}, {"SENTRY_RELEASE", ""}, {"SENTRY_ENVIRONMENT", ""}},
         bundle,
         std::nullopt,
         "",
         ""},
        {"variables set",
         {{"SENTRY_DSN", "https://other@host.example/7"}, {"SENTRY_RELEASE", "r"}, {"SENTRY_ENVIRONMENT", "e"}},
         bundle,
         "https://other@host.example/7",
         "r",
         "e"},
        {"version only",
         {},
         infoPlist({{"CFBundleShortVersionString", string("2.4.0")}}),
         std::nullopt,
         "quillmere-darwin-installer@2.4.0",
         "production"},
        {"numbers and other types ignored",
         {},
         infoPlist({{"SentryDSN", "<integer>1</integer>"},
                    {"SentryRelease", "<integer>5</integer>"},
                    {"SentryEnvironment", "<real>1.5</real>"},
                    {"CFBundleShortVersionString", "<array><string>1.0</string></array>"}}),
         std::nullopt,
         "quillmere-darwin-installer@unknown",
         "production"},
        {"property list that is no dictionary",
         {},
         PropertyList::parse("<plist version=\"1.0\"><array><string>x</string></array></plist>"),
         std::nullopt,
         "quillmere-darwin-installer@unknown",
         "production"},
    };
    for (const Case& c : cases) {
        TelemetrySettings settings(c.environment, c.bundle);
        EXPECT_EQ(settings.dsn(), c.dsn) << c.name;
        EXPECT_EQ(settings.release(), c.release) << c.name;
        EXPECT_EQ(settings.environment(), c.environmentName) << c.name;
    }
}
