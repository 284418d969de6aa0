// Gzip compression of a whole request body (RFC 1952 through zlib's gzip wrapper).
//
// Pure function, safe from any thread. Throws std::bad_alloc when memory runs out and
// std::runtime_error with zlib's text when zlib refuses, which does not happen for valid input.
#pragma once

#include <string>
#include <string_view>

namespace app::telemetry {

std::string gzipCompress(std::string_view bytes);

}  // namespace app::telemetry
