#include "install-engine/gzip_decoder.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix_error.h"

namespace engine {

namespace {

constexpr size_t chunkSize = 256 * 1024;
// Byte 3 of the gzip header holds the flags; its three high bits are reserved and must be zero.
constexpr size_t flagsOffset = 3;
constexpr unsigned char reservedFlags = 0xE0;

// ISA-L's decoder states its failures as numbers only; these are the texts zlib gives for the same.
const char* describe(int status, const inflate_state& state) {
    switch (status) {
    case ISAL_INVALID_BLOCK:
        return "invalid block type";
    case ISAL_INVALID_SYMBOL:
        return "invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
        return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
        return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
        // The same code covers the header's CRC-16 (checked before the first block) and the
        // member's CRC-32 and length (checked after the last).
        return state.block_state == ISAL_BLOCK_NEW_HDR && state.total_out == 0 ? "header crc mismatch"
                                                                                 : "incorrect data check";
    case ISAL_NEED_DICT:
        return "need dictionary";
    default:
        return "invalid gzip data";
    }
}

}  // namespace

// ISA-L's igzip decodes the same streams as zlib several times faster. With ISAL_GZIP it parses
// the gzip header (magic, method, optional fields and header CRC) and checks the member's CRC-32
// and length, and it stops at the end of the first member. It does not refuse reserved header
// flags, which zlib does, so that check is made here.
std::uint64_t gunzip(int input, const std::function<void(std::string_view)>& sink) {
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    auto in = std::make_unique<unsigned char[]>(chunkSize);
    auto out = std::make_unique<unsigned char[]>(chunkSize);

    std::uint64_t total = 0;
    bool first = true;
    while (state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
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
            if (first && count > static_cast<ssize_t>(flagsOffset) && in[0] == 0x1F && in[1] == 0x8B &&
                (in[flagsOffset] & reservedFlags) != 0) {
                throw GzipError("unknown header flags set");
            }
            first = false;
            state->next_in = in.get();
            state->avail_in = static_cast<uint32_t>(count);
        }
        const uint32_t availableBefore = state->avail_in;
        state->next_out = out.get();
        state->avail_out = chunkSize;
        int status = isal_inflate(state.get());
        // Failures are negative; of the positive codes only the request for a dictionary, which a
        // gzip member cannot satisfy, ends the decoding.
        if (status < 0 || status == ISAL_NEED_DICT) {
            throw GzipError(describe(status, *state));
        }
        size_t produced = chunkSize - state->avail_out;
        if (produced > 0) {
            sink(std::string_view(reinterpret_cast<const char*>(out.get()), produced));
            total += produced;
        } else if (state->avail_in == availableBefore && state->avail_in > 0 &&
                   state->block_state != ISAL_BLOCK_FINISH) {
            // Neither input taken nor output made: the decoder cannot go on with this data.
            throw GzipError("invalid gzip data");
        }
    }
    return total;
}

}  // namespace engine
