#include "tests/installer-app/telemetry/envelope_reader.h"

#include <zlib.h>

#include <stdexcept>

namespace testsupport {

std::string gunzip(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[16384];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("not a whole gzip stream");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing) {
        throw std::runtime_error("bytes after the gzip stream");
    }
    return out;
}

Envelope parseEnvelope(const std::string& bytes) {
    auto line = [&bytes](std::size_t& at) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string text = bytes.substr(at, end - at);
        at = std::min(end + 1, bytes.size());
        return text;
    };
    std::size_t at = 0;
    Envelope envelope;
    envelope.header = nlohmann::json::parse(line(at));
    while (at < bytes.size()) {
        EnvelopeItem item;
        item.header = nlohmann::json::parse(line(at));
        if (item.header.contains("length")) {
            std::size_t length = item.header["length"].get<std::size_t>();
            if (at + length > bytes.size()) {
                throw std::runtime_error("item shorter than its length");
            }
            item.payload = bytes.substr(at, length);
            at += length;
            if (at < bytes.size()) {
                if (bytes[at] != '\n') {
                    throw std::runtime_error("item not followed by a line break");
                }
                ++at;
            }
        } else {
            item.payload = line(at);
        }
        envelope.items.push_back(std::move(item));
    }
    return envelope;
}

}  // namespace testsupport
