/*
 * Builds encoded test data in memory. gzip goes through zlib, binary property lists are converted
 * from XML by libplist, and a binary property list of string pairs is written by hand. The
 * hand-written list is laid out as a header, a dictionary object, the key strings, the value
 * strings, a table of offsets and a trailer. Small helpers write the object markers and big-endian
 * integers and convert text to UTF-16.
 */
#include "tests/support/encodings.h"

#include <plist/plist.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

std::string gzip(std::string_view bytes, int level) {
    z_stream stream{};
    // 16 + the window bits asks zlib for the gzip wrapper.
    deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives a worst-case compressed size and the extra bytes add headroom, so a
    // single Z_FINISH call can finish the member. The string is then cut to total_out.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string toBinaryPlist(std::string_view xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string binary(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return binary;
}

namespace {

// Writes the low `size` bytes of `value`, most significant first. For example, 0x0102 with size 2
// gives the bytes 0x01 then 0x02.
void appendBigEndian(std::string& out, std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// An object marker: the type in the high nibble, the count in the low one or, from 15 on, in a
// two-byte integer object that follows.
void appendMarker(std::string& out, unsigned type, std::size_t count) {
    // For example, an ASCII string of 3 bytes gets the single byte 0x53, while one of 20 bytes
    // gets 0x5F, 0x11, 0x00, 0x14.
    if (count < 15) {
        out.push_back(static_cast<char>(type << 4 | count));
        return;
    }
    out.push_back(static_cast<char>(type << 4 | 0xF));
    out.push_back(static_cast<char>(0x11));
    appendBigEndian(out, count, 2);
}

// The length of a sequence is taken from its lead byte alone, and continuation bytes are not
// checked. Only a sequence that runs past the end throws.
std::u16string utf16Of(std::string_view utf8) {
    std::u16string units;
    for (std::size_t at = 0; at < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[at]);
        int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (at + length > utf8.size()) {
            throw std::invalid_argument("binaryPlistOfStrings: text is no valid UTF-8");
        }
        // For a multibyte lead, the mask keeps only the payload bits: 0x7F >> 2 is 0x1F for a
        // two-byte lead, 0x0F for a three-byte lead and 0x07 for a four-byte lead.
        char32_t scalar = length == 1 ? byte : byte & (0x7F >> length);
        for (int next = 1; next < length; ++next) {
            scalar = scalar << 6 | (static_cast<unsigned char>(utf8[at + next]) & 0x3F);
        }
        // Scalars above U+FFFF become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD83D then 0xDE00.
        if (scalar >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(scalar));
        }
        at += length;
    }
    return units;
}

void appendString(std::string& out, const std::string& text) {
    // A type 5 string counts its length in bytes; type 6 counts it in UTF-16 code units, each
    // written big-endian.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        appendMarker(out, 0x5, text.size());
        out += text;
        return;
    }
    std::u16string units = utf16Of(text);
    appendMarker(out, 0x6, units.size());
    for (char16_t unit : units) {
        appendBigEndian(out, unit, 2);
    }
}

}  // namespace

std::string binaryPlistOfStrings(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Object 0 is the dictionary, then come the keys, then the values; one-byte references and
    // four-byte offsets keep the layout simple for the small lists that tests write.
    const std::size_t count = entries.size();
    // References are one byte, so the dictionary, its keys and its values can number at most 255
    // objects, which allows at most 127 entries.
    if (2 * count + 1 > 0xFF) {
        throw std::invalid_argument("binaryPlistOfStrings: too many entries");
    }
    std::string out = "bplist00";
    // The dictionary is object 0, and its offset is 8, right after the header.
    std::vector<std::uint64_t> offsets{out.size()};
    appendMarker(out, 0xD, count);
    // The dictionary body lists key references 1 to count, then value references count+1 to
    // 2*count, in the same order in which the strings are appended below.
    for (std::size_t index = 0; index < 2 * count; ++index) {
        out.push_back(static_cast<char>(1 + index));
    }
    for (const auto& entry : entries) {
        offsets.push_back(out.size());
        appendString(out, entry.first);
    }
    for (const auto& entry : entries) {
        offsets.push_back(out.size());
        appendString(out, entry.second);
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) {
        appendBigEndian(out, offset, 4);
    }
    // Trailer: six unused bytes, offset size, reference size, object count, top object, table offset.
    out.append(6, '\0');
    // Offset size 4 and reference size 1 match the table and the references written above.
    out.push_back(4);
    out.push_back(1);
    // The object count is 2*count+1, and the top object is 0, the dictionary.
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

}  // namespace testsupport
