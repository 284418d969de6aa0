/*
 * Formats wall-clock time as ISO 8601 in UTC through gmtime_r and strftime, and counts whole Unix
 * seconds. No state is kept between calls.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

std::string iso8601(std::chrono::system_clock::time_point time) {
    // floor rounds toward the past, so 12:00:00.9 prints as 12:00:00, and times before 1970 drop
    // their fraction the same way.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buffer[32];
    size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, length);
}

std::string iso8601Now() {
    return iso8601(std::chrono::system_clock::now());
}

int64_t unixSecondsNow() {
    auto now = std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace platform
