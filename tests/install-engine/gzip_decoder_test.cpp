#include "install-engine/gzip_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/unique_fd.h"
#include "tests/support/encodings.h"
#include "tests/support/temporary_folder.h"

using testsupport::TemporaryFolder;

namespace {

// What decoding `bytes` from a real file gives: the decoded text, or the GzipError's text.
std::string decoded(const std::string& bytes) {
    TemporaryFolder folder;
    testsupport::writeFile(folder / "member.gz", bytes);
    platform::UniqueFd input(::open((folder / "member.gz").c_str(), O_RDONLY | O_CLOEXEC));
    std::string out;
    try {
        engine::gunzip(input.get(), [&](std::string_view piece) { out += piece; });
    } catch (const engine::GzipError& error) {
        return std::string("GzipError: ") + error.what();
    }
    return out;
}

struct OptionalFields {
    std::size_t extra = 0;    // FEXTRA with this many bytes (at most 65,535)
    std::size_t name = 0;     // FNAME of this many bytes, then its NUL
    std::size_t comment = 0;  // FCOMMENT of this many bytes, then its NUL
    bool headerCrc = false;   // FHCRC
    bool wrongHeaderCrc = false;
};

// A gzip member holding `payload`, its header rebuilt with the optional fields asked for. The
// header CRC is the low half of the CRC-32 of every header byte before it.
std::string member(const std::string& payload, const OptionalFields& fields) {
    const std::string plain = testsupport::gzip(payload);
    std::string header = plain.substr(0, 10);
    unsigned char flags = 0;
    std::string optional;
    if (fields.extra > 0) {
        flags |= 0x04;
        optional += static_cast<char>(fields.extra & 0xFF);
        optional += static_cast<char>(fields.extra >> 8);
        optional += std::string(fields.extra, 'x');
    }
    if (fields.name > 0) {
        flags |= 0x08;
        optional += std::string(fields.name, 'n') + '\0';
    }
    if (fields.comment > 0) {
        flags |= 0x10;
        optional += std::string(fields.comment, 'c') + '\0';
    }
    if (fields.headerCrc) {
        flags |= 0x02;
    }
    header[3] = static_cast<char>(flags);
    header += optional;
    if (fields.headerCrc) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
        if (fields.wrongHeaderCrc) {
            crc ^= 0xFFFF;
        }
        header += static_cast<char>(crc & 0xFF);
        header += static_cast<char>((crc >> 8) & 0xFF);
    }
    return header + plain.substr(10);
}

}  // namespace

// The decoder reads the file in pieces of 256 KiB; headers below and above that size, and ones
// that end right around a piece's end, must all be checked over their whole length.
TEST(GzipDecoderTest, AHeaderOfAnyLengthIsCheckedWhole) {
    const std::string payload(100000, 'p');
    constexpr std::size_t piece = 256 * 1024;
    struct Case {
        const char* name;
        OptionalFields fields;
        std::string expected;
        std::size_t cutTo = 0;  // when not 0, the member is cut to this many bytes
    };
    const std::string mismatch = "GzipError: header crc mismatch";
    const Case cases[] = {
        {"short header with its CRC", {.extra = 4, .name = 8, .comment = 8, .headerCrc = true}, payload},
        {"short header with a wrong CRC", {.name = 8, .headerCrc = true, .wrongHeaderCrc = true}, mismatch},
        {"long name with its CRC", {.name = 300000, .headerCrc = true}, payload},
        {"long name with a wrong CRC", {.name = 300000, .headerCrc = true, .wrongHeaderCrc = true}, mismatch},
        {"all fields over two pieces with their CRC",
         {.extra = 65535, .name = 250000, .comment = 250000, .headerCrc = true}, payload},
        {"all fields over two pieces with a wrong CRC",
         {.extra = 65535, .name = 250000, .comment = 250000, .headerCrc = true, .wrongHeaderCrc = true}, mismatch},
        // The header's last byte, or its CRC split in two, at the end of the first piece.
        {"CRC field split by the piece's end", {.name = piece - 10 - 2, .headerCrc = true}, payload},
        {"CRC field right after the piece's end", {.name = piece - 10 - 1, .headerCrc = true}, payload},
        {"long name without a CRC", {.name = 300000}, payload},
        {"header cut off in its name", {.name = 300000}, "GzipError: unexpected end of file", 10 + 299000},
    };
    for (const Case& c : cases) {
        std::string bytes = member(payload, c.fields);
        if (c.cutTo > 0) {
            bytes.resize(c.cutTo);
        }
        const std::string result = decoded(bytes);
        EXPECT_TRUE(result == c.expected) << c.name << ": " << result.substr(0, 60);
    }
}
