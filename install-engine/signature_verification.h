// Proves that a downloaded file was signed with the product's key, before anything of it is used.
//
// `verify` checks the file against a detached signature text with a public-key text, both in the
// layout of minisign's files and both passed as the bytes of the text: a key line "Ed" + key id +
// Ed25519 key, and a prehashed signature ("ED": Ed25519 over the file's BLAKE2b-512 digest) whose
// second, global signature binds the trusted comment to the first. Legacy "Ed" signatures are
// refused. It returns normally only when both signatures hold. Everything the texts alone can
// show is checked before the file is opened; the file is then read in 65,536-byte chunks and
// hashed as it streams, and it is closed on every exit. It never changes the file.
//
// Throws `InstallerFailure` with:
// - "배포 서명 인코딩이 올바르지 않습니다." when a text is over 65,536 bytes or not UTF-8 (the key
//   text is looked at first);
// - "배포 서명 형식 또는 공개 키가 올바르지 않습니다." for a wrong line count, a missing comment
//   prefix, base64 that is not strict RFC 4648, a wrong decoded length, a wrong algorithm or
//   different key ids;
// - "배포 서명의 메타데이터 검증에 실패했습니다." when the global signature does not hold;
// - "다운로드 파일의 배포 서명 검증에 실패했습니다." when the file's signature does not hold.
// `CancellationError` when the attempt is cancelled after the global signature check, up to the
// end of hashing (checked before the file is opened, before the first read, after each chunk and
// after the last read); the POSIX error (std::system_error) when the file cannot be opened or read.
//
// Stateless and safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "install-engine/cancellation.h"

namespace engine::SignatureVerification {

void verify(const std::filesystem::path& file, std::span<const std::uint8_t> publicKey,
            std::span<const std::uint8_t> signature, const Cancellation& cancellation);

}  // namespace engine::SignatureVerification
