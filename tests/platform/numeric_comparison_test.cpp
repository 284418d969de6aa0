#include "platform/numeric_comparison.h"

#include <gtest/gtest.h>

namespace {

TEST(NumericComparisonTest, OrdersDigitRunsByValueAndOtherCharactersOneByOne) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"14.5.0", "14.5", 1},     // the longer text, equal so far, orders after
        {"14.5.0", "14.5.0", 0},
        {"14.5.0", "14.10", -1},   // 5 < 10 by value, though "5" > "1" as text
        {"14.5.0", "15", -1},
        {"14.5.0", "9.9", 1},
        {"14.5.0", "14.05", 1},    // leading zeros do not change a value
        {"14.05", "14.5", 0},
        {"10", "9", 1},
        {"123456789012345678901234567890", "123456789012345678901234567891", -1},  // beyond 64 bits
        {"1.0a", "1.0b", -1},
        {"1.0", "1.0b", -1},
        {"1.a", "1.0", 1},         // 'a' against '0', character by character
        {"", "", 0},
        {"", "1", -1},
    };
    for (const Case& c : cases) {
        int order = platform::compareNumerically(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.expected) << c.a << " vs " << c.b;
        int reverse = platform::compareNumerically(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected) << c.b << " vs " << c.a;
    }
}

}  // namespace
