// The top-level dictionary of a binary property list ("bplist00"), read straight from its bytes so
// that every key and string keeps its full length. The property-list library ends ASCII strings
// and keys at their first NUL, which would let "Kelvane\0x" pass for "Kelvane"; this reader keeps
// the NUL and what follows it.
//
// Only the top level is read: its keys and, for each value, whether it is a string and which.
// UTF-16 strings become UTF-8; an unpaired surrogate is kept as its own three-byte sequence, which
// is no valid UTF-8, so that such a value never equals any text. A pure function, safe from any
// thread; throws PropertyListError when the object table cannot be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct BinaryPropertyListEntry {
    std::string key;
    // The string value; nullopt when the value is of another type.
    std::optional<std::string> string;
};

// The entries of the top-level dictionary in the order written; nullopt when the top-level object
// is no dictionary.
std::optional<std::vector<BinaryPropertyListEntry>> binaryTopLevelDictionary(std::string_view bytes);

}  // namespace platform
