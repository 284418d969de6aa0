#include "install-engine/tar_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/posix_error.h"

namespace engine {

namespace {

constexpr size_t blockSize = 512;
constexpr size_t typeFlagOffset = 156;
constexpr size_t sizeOffset = 124;
constexpr size_t sizeLength = 12;

// The size field of a tar header, read as libarchive reads it: base-256 when the first byte has
// its high bit set, else octal after leading blanks, stopping at the first other character.
std::int64_t headerSize(const unsigned char* field) {
    std::int64_t value = 0;
    if (field[0] & 0x80) {
        for (size_t i = 1; i < sizeLength; ++i) {
            if (value > (INT64_MAX >> 8)) {
                return -1;
            }
            value = (value << 8) | field[i];
        }
        return (field[0] & 0x40) ? -1 : value;
    }
    size_t i = 0;
    while (i < sizeLength && (field[i] == ' ' || field[i] == '\t')) {
        ++i;
    }
    for (; i < sizeLength && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (INT64_MAX >> 3)) {
            return -1;
        }
        value = value * 8 + (field[i] - '0');
    }
    return value;
}

// Headers that only describe the entry after them: pax extended and global headers, GNU long
// names and link names, Solaris ACLs and GNU volume labels. libarchive reads past them to the
// entry's own header.
bool isExtensionHeader(char flag) {
    return std::string_view("xgXLKAV").find(flag) != std::string_view::npos;
}

// The kind named by a header's type flag, checked against what libarchive made of the entry.
ContainerEntryType typeFromFlag(char flag, mode_t kind) {
    switch (flag) {
    case '0':
    case '\0':
        // Old archives mark a directory by a trailing slash on a regular-file entry.
        return kind == AE_IFREG ? ContainerEntryType::regular
               : kind == AE_IFDIR ? ContainerEntryType::directory
                                  : ContainerEntryType::unknown;
    case '1':
        return ContainerEntryType::hardLink;
    case '2':
        return kind == AE_IFLNK ? ContainerEntryType::symbolicLink : ContainerEntryType::unknown;
    case '3':
        return ContainerEntryType::characterSpecial;
    case '4':
        return ContainerEntryType::blockSpecial;
    case '5':
        return kind == AE_IFDIR ? ContainerEntryType::directory : ContainerEntryType::unknown;
    case '6':
        return ContainerEntryType::fifo;
    case '7':
        return ContainerEntryType::contiguous;
    default:
        return ContainerEntryType::unknown;
    }
}

// The records "LENGTH KEY=VALUE\n" of a pax extended header. Its path and link target replace
// the ones libarchive reports, which end at a NUL byte and come converted to NFC: the writer
// judges the name exactly as stored.
void takeStoredNames(std::string_view records, TarEntryInfo& info) {
    while (!records.empty()) {
        size_t space = records.find(' ');
        size_t length = 0;
        for (size_t i = 0; i < space && i < records.size() && records[i] >= '0' && records[i] <= '9'; ++i) {
            length = length * 10 + static_cast<size_t>(records[i] - '0');
        }
        if (space == std::string_view::npos || length <= space + 1 || length > records.size()) {
            return;
        }
        std::string_view record = records.substr(space + 1, length - space - 2);
        size_t equals = record.find('=');
        if (equals != std::string_view::npos) {
            std::string_view key = record.substr(0, equals);
            std::string_view value = record.substr(equals + 1);
            if (key == "path") {
                info.name = value;
            } else if (key == "linkpath") {
                info.linkName = value;
            }
        }
        records.remove_prefix(length);
    }
}

// libarchive converts names to the current locale's character set and warns when it cannot; the
// reader's thread reads in C.UTF-8 instead, whatever the process's locale.
class Utf8Locale {
public:
    Utf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            previous_ = ::uselocale(locale_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    ~Utf8Locale() {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            ::uselocale(previous_);
            ::freelocale(locale_);
        }
    }

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

TarReader::TarReader(int fd) : archive_(archive_read_new()), fd_(fd) {
    if (archive_ == nullptr) {
        throw std::bad_alloc();
    }
    if (archive_read_support_format_tar(archive_) != ARCHIVE_OK ||
        archive_read_support_format_empty(archive_) != ARCHIVE_OK ||
        archive_read_open_fd(archive_, fd, 64 * 1024) != ARCHIVE_OK) {
        ArchiveError error(archive_error_string(archive_) ? archive_error_string(archive_) : "cannot read archive");
        archive_read_free(archive_);
        throw error;
    }
}

TarReader::~TarReader() {
    archive_read_free(archive_);
}

void TarReader::fail() const {
    const char* text = archive_error_string(archive_);
    throw ArchiveError(text != nullptr ? text : "archive read failed");
}

std::optional<TarEntry> TarReader::next() {
    Utf8Locale locale;
    ::archive_entry* header = nullptr;
    int status = archive_read_next_header(archive_, &header);
    if (status == ARCHIVE_EOF) {
        return std::nullopt;
    }
    if (status != ARCHIVE_OK) {
        fail();
    }

    TarEntry entry;
    const char* name = archive_entry_pathname_utf8(header);
    entry.info.name = name != nullptr ? name : (archive_entry_pathname(header) ? archive_entry_pathname(header) : "");
    entry.info.permissions = archive_entry_mode(header) & 07777;
    if (archive_entry_mtime_is_set(header)) {
        entry.info.modificationTime = timespec{archive_entry_mtime(header), archive_entry_mtime_nsec(header)};
    }
    const char* link = archive_entry_symlink_utf8(header);
    if (link == nullptr) {
        link = archive_entry_symlink(header);
    }
    entry.info.linkName = link != nullptr ? link : "";
    readOwnHeader(header, entry.info);

    const std::int64_t size = archive_entry_size_is_set(header) ? archive_entry_size(header) : 0;
    // The data is handed on as a stream, but an entry counts as read only when all of it is
    // there: data that would run past the end of the file makes the tar broken before the entry
    // is judged by anyone. (A sparse entry's size is not what it stores; it is refused anyway.)
    struct stat file {};
    if (archive_entry_sparse_count(header) == 0 && size > 0 && ::fstat(fd_, &file) == 0 && S_ISREG(file.st_mode) &&
        archive_filter_bytes(archive_, 0) + size > file.st_size) {
        throw ArchiveError("Truncated tar archive");
    }
    if (entry.info.type == ContainerEntryType::regular || size > 0) {
        dataRead_ = 0;
        entry.data = TarEntryData{static_cast<std::uint64_t>(size), [this, size]() -> std::string_view {
                                      while (true) {
                                          const void* block = nullptr;
                                          size_t length = 0;
                                          la_int64_t offset = 0;
                                          int result = archive_read_data_block(archive_, &block, &length, &offset);
                                          if (result == ARCHIVE_EOF) {
                                              return {};
                                          }
                                          if (result != ARCHIVE_OK) {
                                              fail();
                                          }
                                          // Without sparse entries the data comes in order and never
                                          // runs past the size that was counted against the cap.
                                          if (offset != static_cast<la_int64_t>(dataRead_) ||
                                              length > static_cast<std::uint64_t>(size) - dataRead_) {
                                              throw ArchiveError("Entry data does not match its size");
                                          }
                                          dataRead_ += length;
                                          if (length > 0) {
                                              return {static_cast<const char*>(block), length};
                                          }
                                      }
                                  }};
    }
    return entry;
}

std::uint64_t TarReader::consumed() const {
    // Filter 0 is the one the tar format reads from: its count is what the format has used, not
    // what libarchive has read ahead from the descriptor.
    const la_int64_t bytes = archive_filter_bytes(archive_, 0);
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

void TarReader::readOwnHeader(::archive_entry* header, TarEntryInfo& info) const {
    info.type = ContainerEntryType::unknown;
    if (archive_entry_hardlink(header) != nullptr) {
        info.type = ContainerEntryType::hardLink;
        return;
    }
    if (archive_entry_sparse_count(header) > 0) {
        return;
    }
    // libarchive reports contiguous files and unknown flags as regular files, so the flag is read
    // from the entry's own header: the first block at the entry's start that is no extension
    // header. That header must end where the entry's data begins; if it does not, this walk and
    // libarchive's disagree and the entry counts as unknown.
    std::int64_t position = archive_read_header_position(archive_);
    const std::int64_t dataStart = archive_filter_bytes(archive_, 0);
    std::array<unsigned char, blockSize> block{};
    while (true) {
        if (position < 0 || position + static_cast<std::int64_t>(blockSize) > dataStart ||
            ::pread(fd_, block.data(), blockSize, position) != static_cast<ssize_t>(blockSize)) {
            return;
        }
        const char flag = static_cast<char>(block[typeFlagOffset]);
        if (!isExtensionHeader(flag)) {
            break;
        }
        std::int64_t size = headerSize(block.data() + sizeOffset);
        if (size < 0 || size > dataStart) {
            return;
        }
        if (flag == 'x' || flag == 'X') {
            std::string records(static_cast<size_t>(size), '\0');
            if (::pread(fd_, records.data(), records.size(), position + static_cast<std::int64_t>(blockSize)) != size) {
                return;
            }
            takeStoredNames(records, info);
        }
        position += static_cast<std::int64_t>(blockSize) + ((size + 511) & ~std::int64_t{511});
    }
    if (position + static_cast<std::int64_t>(blockSize) != dataStart) {
        return;
    }
    info.type = typeFromFlag(static_cast<char>(block[typeFlagOffset]), archive_entry_filetype(header));
}

}  // namespace engine
