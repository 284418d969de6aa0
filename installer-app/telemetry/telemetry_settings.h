// Where the installer's reports go and under which release and environment names.
//
// Each value comes from the process environment when the variable is present (even when empty),
// else from the installer bundle's information property list when the key holds a string, else
// from its default. `dsn` is the trimmed address when it is a usable https address and absent
// otherwise, which keeps telemetry off. A plain immutable value; resolving never throws except
// std::bad_alloc.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/property_list.h"

namespace app {

class TelemetrySettings {
public:
    // `bundleInfo` is the bundle's information property list; nullopt when it has none.
    TelemetrySettings(const std::map<std::string, std::string>& environment,
                      const std::optional<platform::PropertyList>& bundleInfo);

    const std::optional<std::string>& dsn() const { return dsn_; }
    const std::string& release() const { return release_; }
    const std::string& environment() const { return environment_; }

private:
    std::optional<std::string> dsn_;
    std::string release_;
    std::string environment_;
};

}  // namespace app
