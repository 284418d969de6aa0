/*
 * Reads the top-level dictionary of a binary property list by hand. ObjectTable parses the 32-byte
 * trailer once, then maps object indexes through the offset table to markers and decodes counts,
 * references and strings on demand. Every byte read is bounds-checked and throws PropertyListError
 * when out of range. binaryTopLevelDictionary pairs each key reference with the value reference at
 * the same position.
 */
#include "platform/binary_property_list.h"

#include <cstdint>

#include "platform/property_list.h"

namespace platform {

namespace {

// No object may start in the first 8 bytes, and input shorter than 40 bytes (header plus trailer)
// is refused.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

[[noreturn]] void malformed(const std::string& what) {
    throw PropertyListError("property list error: " + what);
}

class ObjectTable {
public:
    explicit ObjectTable(std::string_view bytes) : bytes_(bytes) {
        if (bytes_.size() < kHeaderSize + kTrailerSize) {
            malformed("the binary property list is truncated");
        }
        // The trailer fields are big-endian: byte 6 is the width of an offset-table entry and byte
        // 7 the width of an object reference, followed by the 8-byte object count, top object
        // index and offset-table start.
        const std::size_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = byteAt(trailer + 6);
        referenceSize_ = byteAt(trailer + 7);
        objectCount_ = unsignedAt(trailer + 8, 8);
        topObject_ = unsignedAt(trailer + 16, 8);
        tableOffset_ = unsignedAt(trailer + 24, 8);
        // Division keeps the count check from overflowing. With the trailer at 68, the table at 60
        // and 2-byte offsets, at most (68-60)/2 = 4 objects fit. This bound also keeps index *
        // offsetSize_ in objectAt from wrapping.
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 ||
            topObject_ >= objectCount_ || tableOffset_ > trailer ||
            objectCount_ > (trailer - tableOffset_) / offsetSize_) {
            malformed("the binary property list has a malformed trailer");
        }
    }

    std::uint64_t topObject() const { return topObject_; }

    // Offset of the marker of object `index`.
    std::size_t objectAt(std::uint64_t index) const {
        if (index >= objectCount_) {
            malformed("an object reference lies outside the object table");
        }
        std::uint64_t offset = unsignedAt(tableOffset_ + index * offsetSize_, offsetSize_);
        // Objects lie between the header and the offset table, so an offset pointing into either
        // is refused.
        if (offset < kHeaderSize || offset >= tableOffset_) {
            malformed("an object offset lies outside the object data");
        }
        return static_cast<std::size_t>(offset);
    }

    unsigned typeAt(std::size_t offset) const { return byteAt(offset) >> 4; }

    // The count of the object at `offset` and where its contents begin.
    std::pair<std::uint64_t, std::size_t> countAt(std::size_t offset) const {
        // A low nibble below 0xF is the count itself. 0xF means an integer marker 0x1N follows,
        // with 2^N big-endian bytes and N at most 3. For example, 0x5F 0x11 0x01 0x2C gives count
        // 300, with contents at offset + 4.
        unsigned low = byteAt(offset) & 0xF;
        if (low != 0xF) {
            return {low, offset + 1};
        }
        unsigned marker = byteAt(offset + 1);
        if (marker >> 4 != 0x1 || (marker & 0xF) > 3) {
            malformed("an object count is no integer");
        }
        std::size_t size = std::size_t{1} << (marker & 0xF);
        return {unsignedAt(offset + 2, size), offset + 2 + size};
    }

    std::uint64_t referenceAt(std::size_t offset) const { return unsignedAt(offset, referenceSize_); }
    std::size_t referenceSize() const { return referenceSize_; }

    // The string object `index` as UTF-8 with its full length; nullopt for another type.
    std::optional<std::string> stringAt(std::uint64_t index) const {
        const std::size_t offset = objectAt(index);
        const unsigned type = typeAt(offset);
        if (type != 0x5 && type != 0x6) {
            return std::nullopt;
        }
        auto [count, start] = countAt(offset);
        // The count is in units rather than bytes, so a UTF-16 string of count 3 spans 6 bytes.
        const std::uint64_t unitSize = type == 0x5 ? 1 : 2;
        require(start, count, unitSize);
        if (type == 0x5) {
            return std::string(bytes_.substr(start, static_cast<std::size_t>(count)));
        }
        return utf8OfUtf16(start, static_cast<std::size_t>(count));
    }

    // Throws unless `count` items of `size` bytes fit between `start` and the offset table.
    void require(std::size_t start, std::uint64_t count, std::uint64_t size) const {
        // Division rather than count * size keeps a huge count from wrapping. The size is never
        // zero, being 1, 2 or twice a reference width of at least 1.
        if (start > tableOffset_ || count > (tableOffset_ - start) / size) {
            malformed("an object runs past the object data");
        }
    }

private:
    unsigned byteAt(std::size_t offset) const {
        if (offset >= bytes_.size()) {
            malformed("the binary property list is truncated");
        }
        return static_cast<unsigned char>(bytes_[offset]);
    }

    std::uint64_t unsignedAt(std::uint64_t offset, std::size_t size) const {
        if (offset > bytes_.size() || size > bytes_.size() - offset) {
            malformed("the binary property list is truncated");
        }
        std::uint64_t value = 0;
        for (std::size_t at = 0; at < size; ++at) {
            value = value << 8 | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(offset) + at]);
        }
        return value;
    }

    std::string utf8OfUtf16(std::size_t start, std::size_t count) const {
        std::string text;
        auto append = [&text](char32_t scalar) {
            if (scalar < 0x80) {
                text.push_back(static_cast<char>(scalar));
            } else if (scalar < 0x800) {
                text.push_back(static_cast<char>(0xC0 | scalar >> 6));
                text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
            } else if (scalar < 0x10000) {
                text.push_back(static_cast<char>(0xE0 | scalar >> 12));
                text.push_back(static_cast<char>(0x80 | (scalar >> 6 & 0x3F)));
                text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
            } else {
                text.push_back(static_cast<char>(0xF0 | scalar >> 18));
                text.push_back(static_cast<char>(0x80 | (scalar >> 12 & 0x3F)));
                text.push_back(static_cast<char>(0x80 | (scalar >> 6 & 0x3F)));
                text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
            }
        };
        for (std::size_t unit = 0; unit < count; ++unit) {
            auto first = static_cast<char32_t>(unsignedAt(start + 2 * unit, 2));
            // A high surrogate followed by a low one forms one scalar: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            if (first >= 0xD800 && first < 0xDC00 && unit + 1 < count) {
                auto second = static_cast<char32_t>(unsignedAt(start + 2 * (unit + 1), 2));
                if (second >= 0xDC00 && second < 0xE000) {
                    append(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                    ++unit;
                    continue;
                }
            }
            // An unpaired surrogate is written as it stands: invalid UTF-8 that equals no text.
            append(first);
        }
        return text;
    }

    std::string_view bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
};

}  // namespace

std::optional<std::vector<BinaryPropertyListEntry>> binaryTopLevelDictionary(std::string_view bytes) {
    ObjectTable table(bytes);
    const std::size_t offset = table.objectAt(table.topObject());
    if (table.typeAt(offset) != 0xD) {
        return std::nullopt;
    }
    auto [count, start] = table.countAt(offset);
    // Each entry takes a key reference and a value reference, so both halves are checked before
    // any is read.
    table.require(start, count, 2 * table.referenceSize());
    std::vector<BinaryPropertyListEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    // All count key references come first, then the values. With count 2 and 1-byte references
    // from s, the keys are at s and s+1 and the values at s+2 and s+3.
    const std::size_t values = start + static_cast<std::size_t>(count) * table.referenceSize();
    for (std::size_t index = 0; index < count; ++index) {
        std::optional<std::string> key = table.stringAt(table.referenceAt(start + index * table.referenceSize()));
        if (!key) {
            malformed("a dictionary key is no string");
        }
        // A value of another type yields nullopt but keeps its entry, so its key is still
        // reported, whereas a non-string key throws.
        entries.push_back({std::move(*key), table.stringAt(table.referenceAt(values + index * table.referenceSize()))});
    }
    return entries;
}

}  // namespace platform
