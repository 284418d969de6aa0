/*
 * Checks a downloaded file against minisign-style key and signature texts. Both texts are bounded,
 * checked as UTF-8 and split into lines; their base64 fields are decoded to exact lengths, and
 * their algorithm tags and key ids are compared. The global signature over the file signature and
 * trusted comment is then verified with libsodium. Only after that is the file streamed through
 * BLAKE2b-512 and its digest checked against the file signature, with cancellation polled around
 * the streaming.
 */
#include "install-engine/signature_verification.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "install-engine/base64.h"
#include "install-engine/blake2b.h"
#include "install-engine/installer_failure.h"
#include "platform/posix_error.h"
#include "platform/unique_fd.h"

namespace engine::SignatureVerification {

namespace {

// Bounds each text before it is scanned, so an oversized input fails at once with the encoding
// message.
constexpr std::size_t maximumTextSize = 65536;
constexpr std::size_t chunkSize = 65536;

constexpr std::string_view untrustedPrefix = "untrusted comment: ";
constexpr std::string_view trustedPrefix = "trusted comment: ";

// Key line: "Ed", key id, Ed25519 key. Signature line: "ED", key id, Ed25519 signature of the
// file's BLAKE2b-512 digest.
constexpr std::size_t keySize = 42;
// 74 is the 2 tag bytes, the 8 key-id bytes and a 64-byte signature; keySize is 42, the same 10
// bytes followed by a 32-byte key.
constexpr std::size_t signatureSize = 74;
constexpr std::size_t globalSignatureSize = 64;
constexpr std::size_t keyIdOffset = 2;
constexpr std::size_t keyIdSize = 8;
// Both the key and the file signature start their payload at byte 10.
constexpr std::size_t payloadOffset = keyIdOffset + keyIdSize;

const char* const encodingMessage = "배포 서명 인코딩이 올바르지 않습니다.";
const char* const formatMessage = "배포 서명 형식 또는 공개 키가 올바르지 않습니다.";
const char* const metadataMessage = "배포 서명의 메타데이터 검증에 실패했습니다.";
const char* const fileMessage = "다운로드 파일의 배포 서명 검증에 실패했습니다.";

using Bytes = std::vector<std::uint8_t>;

bool isUtf8(std::span<const std::uint8_t> text) {
    // utf8proc refuses overlong forms, surrogates, code points past U+10FFFF and cut sequences.
    std::size_t offset = 0;
    // Walks one code point at a time; a non-positive length from utf8proc_iterate ends the check
    // with false.
    while (offset < text.size()) {
        utf8proc_int32_t codePoint;
        const utf8proc_ssize_t length = utf8proc_iterate(
            text.data() + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
        if (length <= 0) {
            return false;
        }
        offset += static_cast<std::size_t>(length);
    }
    return true;
}

// The text's lines without their line ends. CR LF counts as one LF, a lone CR stays part of its
// line, and one empty part after the last LF is dropped, so a final line end is optional.
std::vector<std::string> lines(std::span<const std::uint8_t> text) {
    if (text.size() > maximumTextSize || !isUtf8(text)) {
        throw InstallerFailure(encodingMessage);
    }
    // Starts with one empty part, so an empty text becomes one empty part that the final pop
    // removes, leaving zero lines.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            parts.emplace_back();
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // CR LF: the extra increment skips the LF so it does not open another part.
            parts.emplace_back();
            ++i;
        } else {
            parts.back() += static_cast<char>(text[i]);
        }
    }
    // Only one trailing empty part goes: "a\n" gives one line, "a\n\n" gives "a" and "", two
    // lines.
    if (parts.back().empty()) {
        parts.pop_back();
    }
    return parts;
}

Bytes decodeField(const std::string& line, std::size_t expectedSize) {
    std::optional<Bytes> bytes = decodeBase64(line);
    // Base64 that does not decode and a decoded length that differs both count as a format error.
    if (!bytes || bytes->size() != expectedSize) {
        throw InstallerFailure(formatMessage);
    }
    return *bytes;
}

void require(bool condition) {
    if (!condition) {
        throw InstallerFailure(formatMessage);
    }
}

// Reads up to `buffer.size()` bytes; 0 at the end of the file.
std::size_t readChunk(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        // A read interrupted by a signal is retried; any other failure throws its errno as a
        // system error.
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            throw platform::posixError(errno);
        }
    }
}

}  // namespace

void verify(const std::filesystem::path& file, std::span<const std::uint8_t> publicKey,
            std::span<const std::uint8_t> signature, const Cancellation& cancellation) {
    const std::vector<std::string> keyLines = lines(publicKey);
    const std::vector<std::string> signatureLines = lines(signature);
    // A key text has exactly two lines, a signature text exactly four: comment, signature, trusted
    // comment, global signature.
    require(keyLines.size() == 2);
    require(keyLines[0].starts_with(untrustedPrefix));
    require(signatureLines.size() == 4);
    require(signatureLines[0].starts_with(untrustedPrefix));
    require(signatureLines[2].starts_with(trustedPrefix));
    const Bytes key = decodeField(keyLines[1], keySize);
    const Bytes fileSignature = decodeField(signatureLines[1], signatureSize);
    const Bytes globalSignature = decodeField(signatureLines[3], globalSignatureSize);
    // The tags select the algorithms: "Ed" for the key and "ED" for a prehashed signature, so a
    // legacy "Ed" signature fails here.
    require(key[0] == 'E' && key[1] == 'd');
    require(fileSignature[0] == 'E' && fileSignature[1] == 'D');
    // Bytes 2 to 9 of the key and of the signature, their key ids, must be equal.
    require(std::equal(key.begin() + keyIdOffset, key.begin() + payloadOffset, fileSignature.begin() + keyIdOffset));

    // libsodium builds no key object: a key it cannot use (a small-order point, say) simply makes
    // every signature under it fail below.
    static const bool sodiumReady = sodium_init() >= 0;
    // sodium_init runs once per process through the static; a failed initialisation is kept, so
    // every later call throws too.
    if (!sodiumReady) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    const std::uint8_t* edKey = key.data() + payloadOffset;
    // The global signature covers the file signature's 64 payload bytes followed by the trusted
    // comment without its prefix.
    Bytes message(fileSignature.begin() + payloadOffset, fileSignature.end());
    const std::string& trustedLine = signatureLines[2];
    message.insert(message.end(), trustedLine.begin() + trustedPrefix.size(), trustedLine.end());
    // The file is not opened until the texts alone have passed every check.
    if (crypto_sign_verify_detached(globalSignature.data(), message.data(), message.size(), edKey) != 0) {
        throw InstallerFailure(metadataMessage);
    }

    cancellation.check();
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throw platform::posixError(errno);
    }
    Blake2b hasher;
    cancellation.check();
    std::vector<std::uint8_t> chunk(chunkSize);
    // Ends when readChunk returns 0 at end of file; each pass hashes only the bytes that were
    // read.
    while (const std::size_t count = readChunk(fd.get(), chunk)) {
        hasher.update(std::span(chunk).first(count));
        cancellation.check();
    }
    cancellation.check();
    const Blake2b::Digest digest = hasher.finalize();

    // Verifies the file signature against the 64-byte digest rather than the file's own bytes.
    if (crypto_sign_verify_detached(fileSignature.data() + payloadOffset, digest.data(), digest.size(), edKey) != 0) {
        throw InstallerFailure(fileMessage);
    }
}

}  // namespace engine::SignatureVerification
