// The update server as the engine sees it: `latest` fetches the release manifest from its address
// and decodes it.
//
// The manifest is downloaded (capped at 1 MiB, no progress) into a file named by a fresh UUID in
// the temporary directory, which is removed on every exit; it is then read whole and decoded.
// Errors pass through unchanged: the download's (CancellationError, InstallerFailure, CurlError,
// POSIX errors), InstallerFailure "배포 정보가 너무 큽니다." for a file larger than the cap on
// disk, and the JSON library's for a document that does not decode. Runs on the calling thread.
#pragma once

#include "install-engine/cancellation.h"
#include "install-engine/download.h"
#include "install-engine/release_manifest.h"
#include "install-engine/web_address.h"

namespace engine::UpdateServer {

inline constexpr int64_t maximumManifestBytes = 1024 * 1024;

// `timeouts` keeps its defaults in the product; tests pass shorter ones.
ReleaseManifest latest(const WebAddress& manifestAddress, Cancellation& cancellation, DownloadTimeouts timeouts = {});

}  // namespace engine::UpdateServer
