// Runs Debian's `minisign` tool for tests and benchmarks: no shell, standard input and output
// from /dev/null, its errors left visible. Throws std::runtime_error when it cannot start or
// exits with anything but status 0.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

void runMinisign(std::vector<std::string> arguments);

}  // namespace testsupport
