// Decodes a gzip file (RFC 1952 around a Deflate stream) as a stream, with ISA-L's igzip.
//
// `gunzip` reads the file open at `input` from its current position and hands the decoded bytes
// to `sink` piece by piece (a piece stays valid only during the call); it never holds more than
// one piece. Only the first member is decoded; whatever follows it is ignored. The gzip header
// (over its whole length, however long its optional fields, with its CRC when it carries one),
// the CRC-32 and the length of the member are checked. A malformed, corrupt or truncated stream
// throws GzipError with the text zlib gives for the same fault ("incorrect data check" for a
// CRC-32 or length mismatch, "header crc mismatch" for a wrong header CRC, "unexpected end of
// file" for a stream that stops early); a read error throws std::system_error; whatever `sink`
// throws ends the decoding and passes through unchanged. Returns the number of decoded bytes.
// The caller's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace engine {

class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::uint64_t gunzip(int input, const std::function<void(std::string_view)>& sink);

}  // namespace engine
