/*
 * Compresses a whole buffer into one gzip stream with a single deflate call, the output sized
 * ahead by deflateBound.
 */
#include "installer-app/telemetry/gzip.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/scope_exit.h"

namespace app::telemetry {

std::string gzipCompress(std::string_view bytes) {
    z_stream stream{};
    // 15 + 16 asks deflate for the gzip wrapper instead of the zlib one.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error(std::string("zlib: ") + (stream.msg != nullptr ? stream.msg : "deflateInit2 failed"));
    }
    // Registered only after deflateInit2 succeeded, since deflateEnd is meant for an initialised
    // stream.
    platform::ScopeExit end([&stream] { deflateEnd(&stream); });

    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    // zlib's next_in is not const, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // deflateBound guarantees that one Z_FINISH call completes the stream.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error(std::string("zlib: ") + (stream.msg != nullptr ? stream.msg : "deflate failed"));
    }
    // The buffer was sized for the worst case; total_out trims it to the bytes deflate wrote.
    out.resize(stream.total_out);
    return out;
}

}  // namespace app::telemetry
