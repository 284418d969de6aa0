// Random (version 4) UUIDs in the upper-case 8-4-4-4-12 text form, as used in file names.
//
// Reads the kernel's random source; safe to call from any thread. Throws std::system_error only
// when the kernel refuses random bytes, which does not happen on a working system.
#pragma once

#include <string>

namespace platform {

std::string randomUuid();

}  // namespace platform
