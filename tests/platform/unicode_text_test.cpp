/*
 * Tables that pin down the Unicode helpers: canonical comparison, comparison ignoring case and
 * diacritics, composition, decoding to scalars, the two character categories and lossy UTF-8
 * decoding. Each row sets inputs beside the expected result, so a change in any rule shows up as a
 * failing row that is reported together with its inputs.
 */
#include "platform/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string composedE = "\u00e9";     // é as one scalar
const std::string decomposedE = "e\u0301";  // e and a combining acute accent
const std::string notUtf8 = "caf\xc3";      // a sequence cut short

}  // namespace

TEST(UnicodeTextTest, ComparisonsTable) {
    struct Case {
        std::string a;
        std::string b;
        bool canonicallyEqual;
        bool equalIgnoringCaseAndDiacritics;
    };
    // Every row that is canonically equal is also equal ignoring case and diacritics, and several
    // rows are only the latter. The last row shows that ill-formed input compares unequal even to
    // itself under both comparisons.
    const std::vector<Case> cases = {
        {"Pendrel.app", "Pendrel.app", true, true},
        {"caf" + composedE, "caf" + decomposedE, true, true},
        {"\uac00", "\u1100\u1161", true, true},                           // Hangul syllable and its jamo
        {"a\u0323\u0307", "a\u0307\u0323", true, true},                   // marks in canonical order
        {"\u212a", "K", true, true},                                      // Kelvin sign
        {"Pendrel.app", "pendrel.app", false, true},
        {"P" + composedE + "ndrel.app", "Pendrel.app", false, true},
        {"P\u00c9NDREL.APP", "pendrel.app", false, true},
        {"stra\u00dfe", "STRASSE", false, true},                          // full case folding
        {"Pendrel.app", "Pendrel.ap", false, false},
        {"Pendrel.app", "Pendrel.app ", false, false},
        {std::string("a\0b", 3), "a", false, false},                       // NUL is a scalar, not an end
        {notUtf8, notUtf8, false, false},
    };
    // Both helpers are checked on every row, so a row also records how the two comparisons differ
    // on the same pair.
    for (const Case& row : cases) {
        EXPECT_EQ(platform::canonicallyEqual(row.a, row.b), row.canonicallyEqual) << row.a << " / " << row.b;
        EXPECT_EQ(platform::equalIgnoringCaseAndDiacritics(row.a, row.b), row.equalIgnoringCaseAndDiacritics)
            << row.a << " / " << row.b;
    }
}

TEST(UnicodeTextTest, ComposedFormAndScalars) {
    EXPECT_EQ(platform::composed("caf" + decomposedE), "caf" + composedE);
    // The embedded NUL survives composition, because the string carries its length rather than
    // ending at the first zero byte.
    EXPECT_EQ(platform::composed(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(platform::scalars("a\u00e9\uac00\U0001F600"), U"a\u00e9\uac00\U0001F600");
    // Each of these four inputs is ill-formed: a cut sequence, an encoded surrogate, an overlong
    // form and a byte that never occurs in UTF-8.
    for (const std::string& bad : {notUtf8, std::string("\xed\xa0\x80"), std::string("\xc0\xaf"), std::string("\xff")}) {
        // Both helpers must give a result that tests false instead of a partly converted string.
        EXPECT_FALSE(platform::composed(bad)) << "surrogates, overlong forms and stray bytes are no UTF-8";
        EXPECT_FALSE(platform::scalars(bad));
    }
}

TEST(UnicodeTextTest, CategoriesTable) {
    struct Case {
        char32_t scalar;
        bool letterMarkOrNumber;
        bool controlOrFormat;
    };
    // Combining marks such as U+0301 and non-decimal numbers such as U+2167 count as letters,
    // marks or numbers. Tab and delete are controls, while U+200B and U+FEFF are format
    // characters. Punctuation, space and the emoji are neither.
    const std::vector<Case> cases = {
        {U'a', true, false},      {U'\u00e9', true, false}, {U'\uac00', true, false}, {U'\u0301', true, false},
        {U'\u0663', true, false}, {U'\u2167', true, false}, {U'.', false, false},     {U' ', false, false},
        {U'\t', false, true},     {U'\u007f', false, true}, {U'\u200b', false, true}, {U'\ufeff', false, true},
        {U'\U0001F600', false, false},
    };
    for (const Case& row : cases) {
        // The scalar is printed in hex, so a failing row names its code point.
        EXPECT_EQ(platform::isLetterMarkOrNumber(row.scalar), row.letterMarkOrNumber) << std::hex << int(row.scalar);
        EXPECT_EQ(platform::isControlOrFormat(row.scalar), row.controlOrFormat) << std::hex << int(row.scalar);
    }
}

namespace {

// U+FFFD, the replacement character, encoded as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// A prefix that could still begin a valid sequence becomes one replacement character. A byte that
// no valid sequence can hold at that point becomes a replacement of its own, which is why the
// overlong, surrogate and out-of-range rows give one per byte.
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
    // PrintToString shows the bytes escaped, so ill-formed input does not garble the failure
    // output.
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(platform::decodeUtf8Lossy(bytes), expected) << testing::PrintToString(bytes);
    }
}

}  // namespace
