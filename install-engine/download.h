// Fetches one file over HTTPS into a given place on disk, with a byte cap, progress reports and
// prompt cancellation. It is the engine's only network client: the release manifest and the
// release archive each get a `Download` of their own.
//
// The rules, the same for every use:
// - Ephemeral: a plain GET, nothing persisted or reused (no cookies, cache or stored
//   credentials). Trusts the system's CA store, or only the file named by SSL_CERT_FILE when that
//   variable is set and not empty.
// - Time-outs: the request time-out is the longest wait for more data, connecting included
//   (30 s); the resource time-out bounds the whole transfer, redirects included (3600 s).
// - Redirects are decided here on every hop: followed only when the new address's scheme is
//   exactly "https"; a refused redirect is the final response. At most 16 are followed.
// - After every write of the body, the written total and the announced total (-1 when unknown)
//   pass the cap: both must stay at or below `maximumBytes`, else the transfer stops with
//   InstallerFailure "다운로드 크기 제한을 초과했습니다.". Within the cap, `progress` gets the
//   written total over the announced one, unclamped, or no fraction when less than 1 byte is
//   announced.
// - The body streams to a temporary file beside the destination and never sits in memory whole.
//   Status 200 moves it to the destination without replacing anything there (a POSIX error when
//   that fails, for instance because the destination exists); 404 fails with the not-found
//   message; any other status with "다운로드 응답 오류: " and the status code.
// - Cancellation is polled at least every 100 ms, while connecting too, and always ends the call
//   with CancellationError.
// Network, TLS and time-out failures throw CurlError with libcurl's text. On every failure the
// temporary file is gone and nothing is at the destination.
//
// Everything runs on the calling thread: `fetch` drives libcurl's multi interface itself and calls
// `progress` from that thread. One `Download` serves one `fetch`; the caller keeps the
// cancellation alive until `fetch` returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "install-engine/cancellation.h"
#include "install-engine/web_address.h"

namespace engine {

struct DownloadTimeouts {
    std::chrono::milliseconds request = std::chrono::seconds(30);
    std::chrono::milliseconds resource = std::chrono::seconds(3600);
};

class Download {
public:
    using ProgressFunction = std::function<void(std::optional<double>)>;

    // `timeouts` keeps its defaults in the product; tests pass shorter ones.
    Download(std::filesystem::path destination, Cancellation& cancellation, int64_t maximumBytes,
             ProgressFunction progress, DownloadTimeouts timeouts = {});
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Downloads `url` and returns the destination, where the file now lies.
    std::filesystem::path fetch(const WebAddress& url);

private:
    std::filesystem::path destination_;
    Cancellation& cancellation_;
    int64_t maximumBytes_;
    ProgressFunction progress_;
    DownloadTimeouts timeouts_;
};

}  // namespace engine
