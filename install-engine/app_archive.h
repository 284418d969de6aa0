// Unpacks a downloaded release archive (a gzip-compressed tar file) into a fresh directory.
//
// `extract` creates `target` (mode 0700 whatever the umask; its parent must exist, nothing may be
// there yet), decodes the archive as a stream into "TARGET/.payload.tar" while keeping the decoded
// size within `maxBytes` and honouring the cancellation after every piece, then reads the tar's
// entries one at a time and hands each to an ArchiveEntryWriter (which owns the per-entry rules),
// and applies the directories' attributes last. ".payload.tar" is removed again on every path. On success the
// target holds the unpacked bundle only; after a failure it keeps what was written so far.
//
// Progress: "압축 해제 중…" (indeterminate), "앱 파일 배치 중…" from 0.0 and once per entry with
// the share of the tar consumed (at most 0.99), then "앱 파일 배치 완료" at 1.0; all reports are
// made on the calling thread, never critical.
//
// Throws CancellationError, InstallerFailure ("압축 해제 경로가 이미 존재합니다.", "압축 해제 크기
// 제한 초과", the file primitives' link message, or the entry writer's refusals), GzipError,
// ArchiveError and std::system_error. Synchronous; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "install-engine/cancellation.h"
#include "install-engine/install_progress.h"

namespace engine::AppArchive {

void extract(const std::filesystem::path& archive, const std::filesystem::path& target, const std::string& bundleName,
             const Cancellation& cancellation, std::uint64_t maxBytes, const ProgressOperation& progress);

}  // namespace engine::AppArchive
