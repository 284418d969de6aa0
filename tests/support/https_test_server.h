// A real HTTPS server on 127.0.0.1 for tests: tests/support/https_server.py run as a child process.
//
// The constructor starts it on a free port (or on `port`, when not 0) with a throwaway CA and a
// server certificate for 127.0.0.1 made at start, and returns once it accepts connections; the
// destructor stops it.
// Point SSL_CERT_FILE at `caFile()` (see scoped_environment_variable.h) to make clients trust it.
//
// `serve` sets what one path answers, from then on; paths without a response get 404 with an
// empty body. `requests` reads back every request received so far, oldest first; a request is
// recorded before it is answered. Use one server from one thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TestResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    // When set, the body is this file's contents instead of `body` (read when the request comes).
    std::optional<std::filesystem::path> bodyFile;
    // Content-Length: the body's size unless `omitContentLength` (the body then ends when the
    // connection closes) or `contentLength` announces another value (a larger one closes the
    // connection once the shorter body is sent).
    bool omitContentLength = false;
    std::optional<long long> contentLength;
    // A slow body: pieces of `chunkSize` bytes, each sent `chunkDelaySeconds` after the last.
    long long chunkSize = 0;
    double chunkDelaySeconds = 0;
    // A stall: after this many body bytes nothing more is sent, and the connection stays open.
    std::optional<long long> stallAfter;

    static TestResponse redirect(int status, std::string location);
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    HeaderList headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsTestServer {
public:
    explicit HttpsTestServer(int port = 0);
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;
    ~HttpsTestServer();

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" followed by `path`, which starts with "/".
    std::string url(std::string_view path) const;
    const std::filesystem::path& caFile() const { return caFile_; }

    void serve(const std::string& path, const TestResponse& response);
    std::vector<ReceivedRequest> requests() const;

private:
    void writeRoutes() const;

    TemporaryFolder state_;
    std::filesystem::path caFile_;
    std::vector<std::pair<std::string, TestResponse>> routes_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
