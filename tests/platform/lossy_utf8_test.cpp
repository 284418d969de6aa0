#include "platform/lossy_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LossyUtf8Test, ReplacesEachMaximalIllFormedPartOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"/Applications/Pendrel.app", "/Applications/Pendrel.app"},
        {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
        {"a\x80" "b", "a" + r + "b"},                 // stray continuation byte
        {"a\xE2\x82", "a" + r},                        // truncated three-byte sequence: one replacement
        {"\xE2\x82" "b", r + "b"},
        {"\xC0\xAF", r + r},                           // overlong form of "/"
        {"\xED\xA0\x80", r + r + r},                   // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},           // above U+10FFFF
        {"\xF0\x9F\x98", r},                           // truncated four-byte sequence
        {"\xFF\xFE", r + r},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::decodeUtf8Lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace
