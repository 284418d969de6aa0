/*
 * Checks that the system version is read from the version property list under the test root and is
 * always reported as three dot-separated numbers, with 0.0.0 whenever no version can be read.
 */
#include "platform/system_version.h"

#include <gtest/gtest.h>

#include "platform/system_root.h"
#include "tests/support/test_system_root.h"

namespace {

TEST(SystemVersionTest, ReadsProductVersionAsThreeParts) {
    testsupport::TestSystemRoot root;
    // Rows pair the written ProductVersion with the expected text: missing parts become 0, parts
    // after the third are dropped, an empty part ends the version, and a value too large for an
    // int is clamped to its maximum.
    const std::pair<const char*, const char*> cases[] = {
        {"14.5", "14.5.0"},     {"15.0.1", "15.0.1"}, {"14", "14.0.0"},       {"13.6.7.8", "13.6.7"},
        {"14.5b.2", "14.5.2"},  {"beta", "0.0.0"},    {"14..3", "14.0.0"},    {"99999999999", "2147483647.0.0"},
    };
    for (const auto& [written, expected] : cases) {
        root.setSystemVersion(written);
        EXPECT_EQ(platform::systemVersion().text(), expected) << written;
    }
}

TEST(SystemVersionTest, IsZeroWhenTheVersionCannotBeKnown) {
    testsupport::TestSystemRoot root;
    root.setSystemVersion("");
    EXPECT_EQ(platform::systemVersion(), platform::SystemVersion{});
    EXPECT_EQ(platform::systemVersion().text(), "0.0.0");

    const char* const broken[] = {
        "not a property list",
        "<plist version=\"1.0\"><dict><key>ProductVersion</key><integer>14</integer></dict></plist>",
        "<plist version=\"1.0\"><array><string>14.5</string></array></plist>",
    };
    for (const char* text : broken) {
        // Writes the file directly, not through setSystemVersion, so the property list itself can
        // be malformed or hold the key with the wrong type.
        testsupport::writeFile(platform::systemPath("/System/Library/CoreServices/SystemVersion.plist"), text);
        EXPECT_EQ(platform::systemVersion().text(), "0.0.0") << text;
    }
}

}  // namespace
