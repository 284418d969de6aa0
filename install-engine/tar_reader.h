// Reads the entries of an uncompressed tar file one at a time, with libarchive.
//
// Only the tar formats are read (pre-POSIX, ustar, GNU and pax) and no compression filter is
// applied, so a compressed payload inside the archive is never unpacked; an empty file is an
// archive without entries. The kind of each entry comes from the header's own type flag:
// contiguous files and unrecognised flags, which libarchive hands on as regular files, keep kinds
// of their own (`contiguous`, `unknown`), and so do sparse files, whose stored bytes are not their
// contents (`unknown`). Pax path and link targets come exactly as stored: libarchive would cut
// them at a NUL byte and convert them to NFC.
//
// The reader borrows `fd` (an open, readable and seekable tar file) and reads from its current
// position, reading ahead of what it hands on, so `consumed()`, not the descriptor's offset, tells
// how far the tar has been used. An entry's data can be read only until `next()` is called again;
// what was not read is skipped; an entry whose data would run past the end of the file is refused
// by `next()` itself, with libarchive's text for a cut tar ("Truncated tar archive"). Every error
// of libarchive, warnings included, throws ArchiveError with libarchive's own text. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "install-engine/tar_entry.h"

struct archive;
struct archive_entry;

namespace engine {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TarReader {
public:
    explicit TarReader(int fd);
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;
    ~TarReader();

    // The next entry, or nothing at the end of the archive.
    std::optional<TarEntry> next();

    // Bytes of the tar used so far, counted from where the reader started: up to the end of the
    // last entry's header, or past its data and padding once that data has been read to its end.
    std::uint64_t consumed() const;

private:
    void readOwnHeader(::archive_entry* header, TarEntryInfo& info) const;
    [[noreturn]] void fail() const;

    struct archive* archive_;
    int fd_;
    std::uint64_t dataRead_ = 0;
};

}  // namespace engine
