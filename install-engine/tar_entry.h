// One entry of a tar archive as the reader hands it on: what it is called, what kind it is, its
// permission bits, modification time and link target, and its data.
//
// The data is not held in memory: `TarEntryData::read` yields it piece by piece, and a piece stays
// valid only until the next call. An entry is read by the thread that reads the archive and only
// until the reader moves to the next entry. `read` throws the reader's errors (TarReader).
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The kinds a tar header can name. `contiguous` and `unknown` are told apart from `regular` by
// the header's own type flag, although many readers report them as regular files.
enum class ContainerEntryType {
    blockSpecial,
    characterSpecial,
    contiguous,
    directory,
    fifo,
    hardLink,
    regular,
    socket,
    symbolicLink,
    unknown,
};

struct TarEntryInfo {
    // The path as stored, long names already resolved.
    std::string name;
    ContainerEntryType type = ContainerEntryType::regular;
    // The mode bits as stored, when the header has them.
    std::optional<std::uint32_t> permissions;
    std::optional<struct timespec> modificationTime;
    // A symbolic link's target, exactly as stored.
    std::string linkName;
};

struct TarEntryData {
    std::uint64_t size = 0;
    // Returns the next piece of the data, empty once all `size` bytes have been read.
    std::function<std::string_view()> read;
};

struct TarEntry {
    TarEntryInfo info;
    // Absent for an entry without data.
    std::optional<TarEntryData> data;
};

}  // namespace engine
