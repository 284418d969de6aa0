// The platform's numeric ordering of texts, as used to compare version numbers: runs of decimal
// digits compare by their numeric value ("14.10" after "14.5"), every other character by its
// code, one by one; when one text is a prefix of the other in this sense, the shorter orders first
// ("14.5" before "14.5.0"). Leading zeros do not change a run's value.
//
// A pure function; safe from any thread; never throws. Digit runs of any length are compared
// without converting them to integers, so no text overflows.
#pragma once

#include <string_view>

namespace platform {

// Negative when `a` orders before `b`, zero when they order the same, positive after.
int compareNumerically(std::string_view a, std::string_view b);

}  // namespace platform
