// Wall-clock time in the two forms the installer writes: ISO 8601 in UTC with whole seconds
// ("2026-12-12T13:16:18Z") and whole Unix seconds. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

std::string iso8601(std::chrono::system_clock::time_point time);
std::string iso8601Now();
int64_t unixSecondsNow();

}  // namespace platform
