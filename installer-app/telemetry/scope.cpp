/*
 * Gives each Level its lower-case name and appends breadcrumbs within the scope's bound.
 */
#include "installer-app/telemetry/scope.h"

namespace app::telemetry {

const char* levelName(Level level) {
    switch (level) {
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::warning: return "warning";
        case Level::error: return "error";
        case Level::fatal: return "fatal";
    }
    // Reached only by a value outside the five enumerators; it is named "error".
    return "error";
}

void Scope::addBreadcrumb(Breadcrumb breadcrumb) {
    // A bound of zero keeps no breadcrumbs at all.
    if (maxBreadcrumbs_ == 0) {
        return;
    }
    // With a bound of 100, the 101st breadcrumb pushes out the first.
    if (breadcrumbs_.size() == maxBreadcrumbs_) {
        breadcrumbs_.pop_front();
    }
    breadcrumbs_.push_back(std::move(breadcrumb));
}

}  // namespace app::telemetry
