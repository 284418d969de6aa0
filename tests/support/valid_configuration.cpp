/*
 * Returns a fixed product configuration; ordered_json keeps insertion order, so serialising it
 * reproduces the listed key order.
 */
#include "tests/support/valid_configuration.h"

namespace testsupport {

nlohmann::ordered_json validConfigurationFile() {
    return {
        {"title", "Pendrel"},
        {"tagline", "런처를 설치합니다"},
        {"windowTitle", "Pendrel 설치"},
        {"instanceId", "alpha"},
        {"appBundleName", "Pendrel.app"},
        {"appBundleId", "dev.tql.quillmere"},
        {"manifestURL", "https://updates.example.com/manifest.json"},
        {"publicKey", "UldRS0VZ"},
        {"teamId", "ABCDE12345"},
        {"development", false},
        {"launcherBundleName", "Pendrel Alpha.app"},
    };
}

}  // namespace testsupport
