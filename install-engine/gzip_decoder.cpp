#include "install-engine/gzip_decoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/posix_error.h"

namespace engine {

namespace {

constexpr size_t chunkSize = 256 * 1024;

// The member header (RFC 1952, section 2.3), read as the file arrives, piece after piece, so that
// a header of any length is checked over all of its bytes. Its optional name, comment and extra
// field may together run to far more than one piece; the header CRC (FHCRC) covers every byte
// before it, from the magic on. Errors carry zlib's texts for the same faults.
class GzipHeader {
public:
    bool complete() const { return field_ == Field::done; }

    // Takes the header's bytes from the front of `bytes` and returns how many it took; the rest
    // is Deflate data. Throws GzipError on a header that zlib would refuse.
    size_t consume(std::string_view bytes) {
        size_t used = 0;
        while (used < bytes.size() && field_ != Field::done) {
            const auto byte = static_cast<unsigned char>(bytes[used++]);
            if (field_ != Field::headerCrc) {
                crc_ = crc32_gzip_refl(crc_, &byte, 1);
            }
            take(byte);
        }
        return used;
    }

private:
    enum class Field { fixed, extraLength, extra, name, comment, headerCrc, done };

    static constexpr size_t fixedSize = 10;
    static constexpr unsigned char flagHeaderCrc = 0x02;
    static constexpr unsigned char flagExtra = 0x04;
    static constexpr unsigned char flagName = 0x08;
    static constexpr unsigned char flagComment = 0x10;
    // The three high bits of the flags are reserved and must be zero.
    static constexpr unsigned char flagsReserved = 0xE0;

    void take(unsigned char byte) {
        switch (field_) {
        case Field::fixed:
            fixed_[collected_++] = byte;
            if (collected_ == 2 && (fixed_[0] != 0x1F || fixed_[1] != 0x8B)) {
                throw GzipError("incorrect header check");
            }
            if (collected_ == 3 && fixed_[2] != 8) {
                throw GzipError("unknown compression method");
            }
            if (collected_ == 4 && (fixed_[3] & flagsReserved) != 0) {
                throw GzipError("unknown header flags set");
            }
            if (collected_ == fixedSize) {
                flags_ = fixed_[3];
                next(Field::extraLength);
            }
            return;
        case Field::extraLength:
            remaining_ |= static_cast<size_t>(byte) << (8 * collected_++);
            if (collected_ == 2) {
                const size_t length = remaining_;
                next(length > 0 ? Field::extra : Field::name);
                remaining_ = length;
            }
            return;
        case Field::extra:
            if (--remaining_ == 0) {
                next(Field::name);
            }
            return;
        case Field::name:
        case Field::comment:
            if (byte == 0) {
                next(field_ == Field::name ? Field::comment : Field::headerCrc);
            }
            return;
        case Field::headerCrc:
            remaining_ |= static_cast<size_t>(byte) << (8 * collected_++);
            if (collected_ == 2) {
                if (remaining_ != (crc_ & 0xFFFF)) {
                    throw GzipError("header crc mismatch");
                }
                next(Field::done);
            }
            return;
        case Field::done:
            return;
        }
    }

    // Moves on to `field`, skipping the optional fields whose flag is not set.
    void next(Field field) {
        collected_ = 0;
        remaining_ = 0;
        field_ = field;
        if (field_ == Field::extraLength && (flags_ & flagExtra) == 0) {
            field_ = Field::name;
        }
        if (field_ == Field::extra) {
            return;
        }
        if (field_ == Field::name && (flags_ & flagName) == 0) {
            field_ = Field::comment;
        }
        if (field_ == Field::comment && (flags_ & flagComment) == 0) {
            field_ = Field::headerCrc;
        }
        if (field_ == Field::headerCrc && (flags_ & flagHeaderCrc) == 0) {
            field_ = Field::done;
        }
    }

    Field field_ = Field::fixed;
    unsigned char fixed_[fixedSize] = {};
    unsigned char flags_ = 0;
    size_t collected_ = 0;
    size_t remaining_ = 0;
    std::uint32_t crc_ = 0;
};

// ISA-L's decoder states its failures as numbers only; these are the texts zlib gives for the same.
const char* describe(int status) {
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
        return "incorrect data check";
    case ISAL_NEED_DICT:
        return "need dictionary";
    default:
        return "invalid gzip data";
    }
}

}  // namespace

// ISA-L's igzip decodes the same streams as zlib several times faster. It is handed the Deflate
// data after the header, which is read here: its own header reader computes the header CRC over
// the bytes of the current input buffer only, so a longer header with a CRC was refused. With
// ISAL_GZIP_NO_HDR_VER it still checks the member's CRC-32 and length after the last block, and
// it stops at the end of the first member.
std::uint64_t gunzip(int input, const std::function<void(std::string_view)>& sink) {
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP_NO_HDR_VER;
    auto in = std::make_unique<unsigned char[]>(chunkSize);
    auto out = std::make_unique<unsigned char[]>(chunkSize);

    GzipHeader header;
    std::uint64_t total = 0;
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
            size_t used = 0;
            if (!header.complete()) {
                used = header.consume(std::string_view(reinterpret_cast<const char*>(in.get()), static_cast<size_t>(count)));
            }
            state->next_in = in.get() + used;
            state->avail_in = static_cast<uint32_t>(static_cast<size_t>(count) - used);
            if (state->avail_in == 0) {
                continue;
            }
        }
        const uint32_t availableBefore = state->avail_in;
        state->next_out = out.get();
        state->avail_out = chunkSize;
        int status = isal_inflate(state.get());
        // Failures are negative; of the positive codes only the request for a dictionary, which a
        // gzip member cannot satisfy, ends the decoding.
        if (status < 0 || status == ISAL_NEED_DICT) {
            throw GzipError(describe(status));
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
