// A product configuration file for tests whose every value passes its rule, so that a test can
// change one value and see that rule alone at work. The manifest address points nowhere real.
#pragma once

#include <nlohmann/json.hpp>

namespace testsupport {

// The keys in the order "config.json" lists them.
nlohmann::ordered_json validConfigurationFile();

}  // namespace testsupport
