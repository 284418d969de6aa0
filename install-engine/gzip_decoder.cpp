#include "install-engine/gzip_decoder.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

#include "platform/posix_error.h"
#include "platform/scope_exit.h"

namespace engine {

namespace {

constexpr size_t chunkSize = 256 * 1024;
// 16 + 15: the gzip wrapper only (no zlib wrapper, no raw Deflate), with the largest window.
constexpr int gzipOnly = 16 + MAX_WBITS;

}  // namespace

std::uint64_t gunzip(int input, const std::function<void(std::string_view)>& sink) {
    z_stream stream{};
    if (inflateInit2(&stream, gzipOnly) != Z_OK) {
        throw GzipError(stream.msg != nullptr ? stream.msg : "cannot start the gzip decoder");
    }
    platform::ScopeExit end([&] { inflateEnd(&stream); });
    auto in = std::make_unique<unsigned char[]>(chunkSize);
    auto out = std::make_unique<unsigned char[]>(chunkSize);

    std::uint64_t total = 0;
    while (true) {
        if (stream.avail_in == 0) {
            ssize_t count = ::read(input, in.get(), chunkSize);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw platform::posixError(errno);
            }
            if (count == 0) {
                throw GzipError("unexpected end of file");
            }
            stream.next_in = in.get();
            stream.avail_in = static_cast<uInt>(count);
        }
        stream.next_out = out.get();
        stream.avail_out = chunkSize;
        int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR with the input used up only asks for more input.
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
            throw GzipError(stream.msg != nullptr ? stream.msg : zError(status));
        }
        size_t produced = chunkSize - stream.avail_out;
        if (produced > 0) {
            sink(std::string_view(reinterpret_cast<const char*>(out.get()), produced));
            total += produced;
        }
        if (status == Z_STREAM_END) {
            return total;
        }
    }
}

}  // namespace engine
