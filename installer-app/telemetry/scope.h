// The context that travels with every report: tags and the most recent breadcrumbs.
//
// A plain value owned by its client, which guards it; callers reach it only inside the client's
// `configureScope` call. Breadcrumbs are kept oldest first, and once the bound is reached each new
// one pushes out the oldest.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace app::telemetry {

enum class Level { debug, info, warning, error, fatal };

const char* levelName(Level level);

struct Breadcrumb {
    Breadcrumb(Level level, std::string category)
        : level(level), category(std::move(category)), timestamp(std::chrono::system_clock::now()) {}
    void setMessage(std::string text) { message = std::move(text); }

    Level level;
    std::string category;
    std::string message;
    std::chrono::system_clock::time_point timestamp;
};

class Scope {
public:
    explicit Scope(std::size_t maxBreadcrumbs) : maxBreadcrumbs_(maxBreadcrumbs) {}

    // Value first, then key; a later value for the same key replaces the earlier one.
    void setTagValue(const std::string& value, const std::string& key) { tags_[key] = value; }
    void addBreadcrumb(Breadcrumb breadcrumb);

    const std::map<std::string, std::string>& tags() const { return tags_; }
    const std::deque<Breadcrumb>& breadcrumbs() const { return breadcrumbs_; }

private:
    std::size_t maxBreadcrumbs_;
    std::map<std::string, std::string> tags_;
    std::deque<Breadcrumb> breadcrumbs_;
};

}  // namespace app::telemetry
