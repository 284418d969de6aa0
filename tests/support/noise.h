// Pseudo-random bytes (xorshift64), so that neither gzip nor any layer below can shrink what the
// tests and benchmarks write. Deterministic: the same `state` gives the same bytes, and `state`
// moves on so that consecutive calls give different ones. Thread-safe for distinct states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// `state` must not be zero.
std::string noise(std::size_t size, std::uint64_t& state);

}  // namespace testsupport
