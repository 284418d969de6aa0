#include "platform/unicode_text.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(UnicodeTextTest, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ASCII\n", "plain ASCII\n"},
        {"\xED\x95\x9C\xEA\xB8\x80 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xED\x95\x9C\xEA\xB8\x80 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + kFffd + "b"},
        {"\x80\xBF", kFffd + kFffd},                            // stray continuation bytes, one each
        {"\xE2\x82", kFffd},                                     // a character cut at the end
        {"\x82\xAC" "x", kFffd + kFffd + "x"},                  // a character cut at the start
        {"\xE2\x82" "x", kFffd + "x"},                          // truncated, then ASCII
        {"\xC0\xAF", kFffd + kFffd},                            // overlong lead is never well-formed
        {"\xE0\x80\xAF", kFffd + kFffd + kFffd},                // overlong three-byte form
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},                // a surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},    // above U+10FFFF
        {"\xF0\x9F\x98", kFffd},                                 // four-byte form cut short
        {"\xF1\x80\x80\xE1\x80\xC2", kFffd + kFffd + kFffd},    // the Unicode standard's example, shortened
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(platform::decodeUtf8Lossy(bytes), expected) << testing::PrintToString(bytes);
    }
}

TEST(UnicodeTextTest, CanonicallyEquivalentTextsAreEqual) {
    EXPECT_TRUE(platform::canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_TRUE(platform::canonicallyEqual("\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"));  // 가, precomposed and jamo
    EXPECT_FALSE(platform::canonicallyEqual("cafe", "caf\xC3\xA9"));
    EXPECT_FALSE(platform::canonicallyEqual("Dev", "dev"));
    // Compatibility forms are not canonical: a full-width A stays different from A.
    EXPECT_FALSE(platform::canonicallyEqual("\xEF\xBC\xA1", "A"));
    // Invalid UTF-8 compares byte for byte.
    EXPECT_TRUE(platform::canonicallyEqual("a\xFF", "a\xFF"));
    EXPECT_FALSE(platform::canonicallyEqual("a\xFF", "a\xFE"));
}

}  // namespace
