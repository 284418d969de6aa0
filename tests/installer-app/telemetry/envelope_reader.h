// Reading what the telemetry client sent, for tests: gunzip of a request body and the split of an
// envelope into its header and items, each item's payload cut by the length its header announces.
// Both throw std::runtime_error on malformed input, so a test fails with the reason.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct EnvelopeItem {
    nlohmann::json header;
    std::string payload;
};

struct Envelope {
    nlohmann::json header;
    std::vector<EnvelopeItem> items;
};

std::string gunzip(const std::string& compressed);
Envelope parseEnvelope(const std::string& bytes);

}  // namespace testsupport
