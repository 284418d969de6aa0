/*
 * Tests engine::Download against a local HTTPS server started once for the whole suite and trusted
 * through SSL_CERT_FILE set to its CA file. The fetch helper builds a Download for "file" in the
 * test's folder with the fixture's Cancellation, a byte cap, a callback that records every
 * progress fraction (nullopt when the size is unknown) and optional timeouts, then fetches a
 * WebAddress parsed from a server URL. Tests check the file, that the folder holds only the
 * destination after success and nothing after any failure, the server's request log, and which
 * exception comes out: InstallerFailure, CurlError, std::system_error or CancellationError.
 */
#include "install-engine/download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "install-engine/curl_error.h"
#include "install-engine/installer_failure.h"
#include "platform/unique_fd.h"
#include "tests/support/encodings.h"
#include "tests/support/https_test_server.h"
#include "tests/support/hung_name_lookup.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::Cancellation;
using engine::CancellationError;
using engine::CurlError;
using engine::Download;
using engine::DownloadTimeouts;
using engine::InstallerFailure;
using engine::WebAddress;
using testsupport::HttpsTestServer;
using testsupport::TestResponse;

namespace {

const std::string capMessage = "다운로드 크기 제한을 초과했습니다.";
const std::string notFoundMessage = "macOS 배포 파일을 찾을 수 없습니다. 서버의 최신 배포 등록 상태를 확인해 주세요.";

// Sorted so comparisons do not depend on directory order; every entry is listed, so a partial or
// temporary file left beside the destination makes a comparison fail.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A TCP port that accepts connections into its backlog but never answers: a TLS handshake to it
// waits for ever.
class SilentListener {
public:
    // The zeroed address leaves port 0, so the kernel picks a free loopback port that getsockname
    // reads back. Connections complete in the listen backlog although accept is never called, so a
    // client connects and then waits for a TLS reply that never comes; a failure of any of the
    // three calls throws with errno.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_.get(), 8) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::system_error(errno, std::generic_category(), "listen");
        }
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }

private:
    platform::UniqueFd fd_;
    int port_ = 0;
};

class DownloadTest : public ::testing::Test {
protected:
    // One server serves every test of the suite and keeps every path registered with serve() and
    // every logged request, so tests use distinct paths and compare request counts as
    // before-and-after differences.
    static void SetUpTestSuite() { server_ = std::make_unique<HttpsTestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    WebAddress address(std::string_view path) const { return *WebAddress::parse(server().url(path)); }
    static HttpsTestServer& server() { return *server_; }

    // Fetches `path` into "file" of the test's folder with the given cap, recording every report.
    fs::path fetch(std::string_view path, int64_t maximumBytes = 1 << 20, DownloadTimeouts timeouts = {}) {
        // The default cap 1 << 20 is 1,048,576 bytes.
        Download download(folder / "file", cancellation, maximumBytes,
                          [this](std::optional<double> fraction) { reports.push_back(fraction); }, timeouts);
        return download.fetch(address(path));
    }

    // The message of the InstallerFailure that fetching `path` throws.
    std::string failureOf(std::string_view path, int64_t maximumBytes = 1 << 20) {
        // The sentinel text turns a missing failure into a visible mismatch; any other exception
        // type passes through and fails the test.
        try {
            fetch(path, maximumBytes);
        } catch (const InstallerFailure& failure) {
            return failure.message();
        }
        return "(no InstallerFailure)";
    }

    static std::unique_ptr<HttpsTestServer> server_;
    // Set for each test from the suite's server, which exists by then because gtest runs
    // SetUpTestSuite before constructing any fixture of the suite.
    testsupport::ScopedEnvironmentVariable trust_{"SSL_CERT_FILE", server().caFile().string()};
    testsupport::TemporaryFolder folder;
    Cancellation cancellation;
    std::vector<std::optional<double>> reports;
};

std::unique_ptr<HttpsTestServer> DownloadTest::server_;

TEST_F(DownloadTest, StoresTheBodyAtTheDestinationWithAPlainGet) {
    // 3 × 1,048,576 + 17 = 3,145,745 bytes, under the 8 MiB cap used below; byte i is i·131 mod
    // 251, a pattern that includes zero bytes and changes if any part is dropped or reordered.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 131 % 251);
    }
    TestResponse response;
    response.body = body;
    server().serve("/plain", response);

    EXPECT_EQ(fetch("/plain", 8 << 20), folder / "file");
    EXPECT_EQ(testsupport::readFile(folder / "file"), body);
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"file"});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);

    // The request must be a bare GET: no body and no Cookie or Authorization header.
    auto requests = server().requests();
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/plain");
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.header("Cookie"));
    EXPECT_FALSE(request.header("Authorization"));
}

TEST_F(DownloadTest, ADestinationWithTheLongestNameTheFolderAllowsIsReached) {
    TestResponse response;
    response.body = "long-named";
    server().serve("/long-name", response);
    // _PC_NAME_MAX is the longest file name this folder allows; the fetch must succeed with a
    // destination of exactly that length and leave no other entry.
    const long longestName = ::pathconf(folder.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longestName, 0);
    const std::string name(static_cast<size_t>(longestName), 'n');

    Download download(folder / name, cancellation, 1 << 20, [](std::optional<double>) {});
    EXPECT_EQ(download.fetch(address("/long-name")), folder / name);
    EXPECT_EQ(testsupport::readFile(folder / name), "long-named");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{name});
}

TEST_F(DownloadTest, ReportsEveryWriteOfASlowBodyInOrder) {
    TestResponse response;
    response.body = std::string(400, 'x');
    response.chunkSize = 100;
    response.chunkDelaySeconds = 0.05;
    server().serve("/slow", response);

    fetch("/slow");
    // 400 bytes come as four 100-byte chunks 50 ms apart, giving at least two reports; each must
    // hold a value, since the length is announced, and exceed the one before, e.g. 0.25, 0.5,
    // 0.75, 1.0.
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LT(*reports[i - 1], *reports[i]) << "report " << i;
    }
    EXPECT_EQ(reports.back(), 1.0);
}

TEST_F(DownloadTest, ReportsNoFractionWhenTheSizeIsUnknown) {
    TestResponse response;
    response.body = std::string(5000, 'u');
    response.omitContentLength = true;
    server().serve("/unknown", response);

    // Without a Content-Length header every report, the last included, must be nullopt while all
    // 5,000 bytes still reach the file.
    fetch("/unknown");
    EXPECT_EQ(testsupport::readFile(folder / "file").size(), 5000u);
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) {
        EXPECT_FALSE(report.has_value());
    }
}

TEST_F(DownloadTest, MoreBytesThanAnnouncedGiveFractionsAboveOne) {
    // A gzip-encoded body announces its encoded length; what reaches the disk is decoded.
    std::string text(20000, 'a');
    TestResponse response;
    response.body = testsupport::gzip(text);
    response.headers.emplace_back("Content-Encoding", "gzip");
    server().serve("/encoded", response);

    fetch("/encoded");
    EXPECT_EQ(testsupport::readFile(folder / "file"), text);
    ASSERT_FALSE(reports.empty());
    // The fraction divides decoded bytes written by the announced, encoded length: 20,000 over the
    // much shorter gzip size of a run of 'a's, so it ends above 1.
    EXPECT_DOUBLE_EQ(*reports.back(), 20000.0 / static_cast<double>(response.body.size()));
    EXPECT_GT(*reports.back(), 1.0);
}

TEST_F(DownloadTest, TheCapAdmitsItsOwnValueAndRefusesOneByteMore) {
    const int64_t cap = 1000;
    struct Case {
        const char* name;
        long long bodySize;
        bool announced;
        bool passes;
    };
    const Case cases[] = {
        {"written total at the cap", cap, false, true},
        {"written total one byte over", cap + 1, false, false},
        {"announced total at the cap", cap, true, true},
        {"announced total one byte over", cap + 1, true, false},
    };
    // With a cap of 1,000, a 1,000-byte body passes and a 1,001-byte one fails, both when the size
    // is only known from what is written and when Content-Length announces it; each case has its
    // own folder and path, e.g. /cap-1001-a, and a refused download must leave its folder empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder caseFolder;
        TestResponse response;
        response.body = std::string(static_cast<size_t>(c.bodySize), 'c');
        response.omitContentLength = !c.announced;
        std::string path = std::string("/cap-") + std::to_string(c.bodySize) + (c.announced ? "-a" : "-u");
        server().serve(path, response);

        Download download(caseFolder / "file", cancellation, cap, [](std::optional<double>) {});
        if (c.passes) {
            download.fetch(address(path));
            EXPECT_EQ(fs::file_size(caseFolder / "file"), static_cast<uintmax_t>(c.bodySize));
        } else {
            try {
                download.fetch(address(path));
                ADD_FAILURE() << "no failure";
            } catch (const InstallerFailure& failure) {
                EXPECT_EQ(failure.message(), capMessage);
            }
            EXPECT_TRUE(entriesOf(caseFolder.path()).empty());
        }
    }
}

TEST_F(DownloadTest, AnAnnouncedSizeOverTheCapFailsBeforeTheBodyIsComplete) {
    // The body stops after 10 bytes and never ends: only the first write report can end this.
    TestResponse response;
    response.body = std::string(2001, 'o');
    response.stallAfter = 10;
    server().serve("/announced-over", response);

    auto started = std::chrono::steady_clock::now();
    // The announced 2,001 bytes exceed the cap of 2,000; reports staying empty shows the refusal
    // comes before the progress callback is ever called, and the stall after 10 bytes means that
    // waiting for the body would overrun the 5 s bound.
    EXPECT_EQ(failureOf("/announced-over", 2000), capMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST_F(DownloadTest, StatusesOtherThan200FailWithTheirMessages) {
    const int port = server().port();
    struct Case {
        const char* path;
        TestResponse response;
        std::string message;
    };
    TestResponse notFound;
    notFound.status = 404;
    notFound.body = "no such release";
    TestResponse serverError;
    serverError.status = 500;
    TestResponse noLocation;
    noLocation.status = 302;
    // 404 has its own message, every other status the generic text followed by its code; redirects
    // to http, to an upper-case HTTPS scheme, to ftp, or a 302 without Location are not followed,
    // which the request count growing by exactly one checks.
    const Case cases[] = {
        {"/s404", notFound, notFoundMessage},
        {"/s500", serverError, "다운로드 응답 오류: 500"},
        {"/s302-http", TestResponse::redirect(302, "http://127.0.0.1:" + std::to_string(port) + "/plain"),
         "다운로드 응답 오류: 302"},
        {"/s301-upper", TestResponse::redirect(301, "HTTPS://127.0.0.1:" + std::to_string(port) + "/plain"),
         "다운로드 응답 오류: 301"},
        {"/s307-ftp", TestResponse::redirect(307, "ftp://127.0.0.1/plain"), "다운로드 응답 오류: 307"},
        {"/s302-none", noLocation, "다운로드 응답 오류: 302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server().serve(c.path, c.response);
        size_t before = server().requests().size();
        EXPECT_EQ(failureOf(c.path), c.message);
        EXPECT_TRUE(entriesOf(folder.path()).empty());
        EXPECT_EQ(server().requests().size(), before + 1) << "a refused redirect is not followed";
    }
}

TEST_F(DownloadTest, FollowsAChainOfHttpsRedirects) {
    TestResponse final;
    final.body = "arrived";
    // The chain mixes a relative name (chain-1, resolved against /chain-0), an absolute path and a
    // full https URL; each hop must be requested once and in order, four requests in all.
    server().serve("/chain-3", final);
    server().serve("/chain-2", TestResponse::redirect(307, "/chain-3"));
    server().serve("/chain-1", TestResponse::redirect(301, server().url("/chain-2")));
    server().serve("/chain-0", TestResponse::redirect(302, "chain-1"));
    size_t before = server().requests().size();

    fetch("/chain-0");
    EXPECT_EQ(testsupport::readFile(folder / "file"), "arrived");
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), before + 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[before + i].path, "/chain-" + std::to_string(i));
    }
}

TEST_F(DownloadTest, AnEndlessRedirectLoopFailsWithTheLibraryError) {
    // A redirect to itself never ends, so only the library's redirect limit stops it; what() must
    // be libcurl's own text for that code.
    server().serve("/loop", TestResponse::redirect(302, "/loop"));
    try {
        fetch("/loop");
        FAIL() << "no failure";
    } catch (const CurlError& error) {
        EXPECT_EQ(error.code(), CURLE_TOO_MANY_REDIRECTS);
        EXPECT_STREQ(error.what(), "Number of redirects hit maximum amount");
    }
    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST_F(DownloadTest, BrokenAndStalledTransfersFailWithTheLibraryErrorInBoundedTime) {
    SilentListener silent;
    TestResponse shortBody;
    shortBody.body = "only this";
    shortBody.contentLength = 100;
    server().serve("/short", shortBody);
    TestResponse stalled;
    stalled.body = std::string(100, 's');
    stalled.stallAfter = 10;
    server().serve("/stalled", stalled);
    TestResponse trickle;  // never idle for long, but slower than the whole transfer may take
    trickle.body = std::string(100, 't');
    trickle.chunkSize = 5;
    trickle.chunkDelaySeconds = 0.1;
    server().serve("/trickle", trickle);

    struct Case {
        const char* name;
        std::string url;
        DownloadTimeouts timeouts;
        CURLcode code;
    };
    // As the cases use them, the first timeout bounds a stall and the second the whole transfer: a
    // 9-byte body announced as 100 gives CURLE_PARTIAL_FILE, and the trickle of 100 bytes in
    // 5-byte chunks 0.1 s apart takes about 2 s, never idle for 1,000 ms but past 600 ms.
    const Case cases[] = {
        {"body shorter than announced", server().url("/short"), {500ms, 3600s}, CURLE_PARTIAL_FILE},
        {"stalled body", server().url("/stalled"), {500ms, 3600s}, CURLE_OPERATION_TIMEDOUT},
        {"stalled handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", {500ms, 3600s},
         CURLE_OPERATION_TIMEDOUT},
        {"whole transfer too long", server().url("/trickle"), {1000ms, 600ms}, CURLE_OPERATION_TIMEDOUT},
    };
    // One folder serves all four cases, which works because each failure must leave it empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Download download(folder / "file", cancellation, 1 << 20, [](std::optional<double>) {}, c.timeouts);
        auto started = std::chrono::steady_clock::now();
        try {
            download.fetch(*WebAddress::parse(c.url));
            ADD_FAILURE() << "no failure";
        } catch (const CurlError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_TRUE(entriesOf(folder.path()).empty());
    }
}

TEST_F(DownloadTest, AnUntrustedCertificateFailsWithTheLibraryError) {
    // Without SSL_CERT_FILE the system's store is used, which does not know the test CA.
    testsupport::ScopedEnvironmentVariable systemStore("SSL_CERT_FILE", "");
    server().serve("/trusted-only", TestResponse{});
    size_t before = server().requests().size();
    try {
        fetch("/trusted-only");
        FAIL() << "no failure";
    } catch (const CurlError& error) {
        EXPECT_EQ(error.code(), CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_STREQ(error.what(), "SSL certificate problem: unable to get local issuer certificate");
    }
    // No request is logged, because the handshake fails before any HTTP request is sent.
    EXPECT_EQ(server().requests().size(), before);
    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST_F(DownloadTest, AnExistingDestinationIsKeptAndTheDownloadFails) {
    TestResponse response;
    response.body = "new";
    server().serve("/over-existing", response);
    // An existing destination must not be overwritten: the fetch fails with EEXIST in the generic
    // category and "old" stays the only file.
    testsupport::writeFile(folder / "file", "old");
    try {
        fetch("/over-existing");
        FAIL() << "no failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(EEXIST, std::generic_category()));
    }
    EXPECT_EQ(testsupport::readFile(folder / "file"), "old");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"file"});
}

TEST_F(DownloadTest, CancellationBeforeTheCallSendsNothing) {
    server().serve("/never", TestResponse{});
    size_t before = server().requests().size();
    // Cancelled before fetch is called: no request may reach the server and no file may be
    // created.
    cancellation.cancel();
    EXPECT_THROW(fetch("/never"), CancellationError);
    EXPECT_EQ(server().requests().size(), before);
    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST_F(DownloadTest, CancellationWhileConnectingOrTransferringEndsPromptly) {
    SilentListener silent;
    TestResponse stalled;
    stalled.body = std::string(1000, 't');
    stalled.stallAfter = 100;
    server().serve("/cancel-stalled", stalled);
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"connecting", "https://127.0.0.1:" + std::to_string(silent.port()) + "/"},
        {"transferring", server().url("/cancel-stalled")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cancellation caseCancellation;
        testsupport::TemporaryFolder caseFolder;
        Download download(caseFolder / "file", caseCancellation, 1 << 20, [](std::optional<double>) {});
        std::chrono::steady_clock::time_point cancelledAt;
        // cancelledAt is written by this thread and read only after join, which orders the read
        // after the write.
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancelledAt = std::chrono::steady_clock::now();
            caseCancellation.cancel();
        });
        EXPECT_THROW(download.fetch(*WebAddress::parse(c.url)), CancellationError);
        auto ended = std::chrono::steady_clock::now();
        canceller.join();
        EXPECT_LT(ended - cancelledAt, 1s) << "the poll runs every 100 ms";
        EXPECT_TRUE(entriesOf(caseFolder.path()).empty());
    }
}

TEST_F(DownloadTest, CancellationOrTheRequestTimeOutEndsPromptlyWhileTheNameLookupHangs) {
    struct Case {
        const char* name;
        bool cancel;
        DownloadTimeouts timeouts;
        std::chrono::milliseconds bound;  // from the moment the lookup hangs
        std::string expected;
    };
    // Once a lookup of kHungHostName is blocked, the cancelled case cancels at once and must end
    // within 1 s, while the other relies on the 300 ms time-out and must end within 1.3 s.
    const Case cases[] = {
        {"cancelled", true, {}, 1s, "CancellationError"},
        {"request time-out", false, {300ms, 3600s}, 300ms + 1s,
         "CurlError " + std::to_string(CURLE_OPERATION_TIMEDOUT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cancellation caseCancellation;
        testsupport::TemporaryFolder caseFolder;
        Download download(caseFolder / "file", caseCancellation, 1 << 20, [](std::optional<double>) {}, c.timeouts);
        // Declared before the lookups, so that on every path they are released before it is awaited.
        std::future<std::string> outcome;
        testsupport::HungNameLookups lookups;
        outcome = std::async(std::launch::async, [&]() -> std::string {
            try {
                download.fetch(*WebAddress::parse("https://" + std::string(testsupport::kHungHostName) + "/release"));
            } catch (const CancellationError&) {
                return "CancellationError";
            } catch (const CurlError& error) {
                return "CurlError " + std::to_string(error.code());
            }
            return "(no failure)";
        });
        EXPECT_TRUE(lookups.waitForBlockedLookup(5s));
        if (c.cancel) {
            caseCancellation.cancel();
        }
        // The wait is checked while the lookup is still held, so a fetch that waits for the lookup
        // shows up here as a timeout; release then lets get() finish in either case.
        EXPECT_EQ(outcome.wait_for(c.bound), std::future_status::ready)
            << "the fetch waited for the name lookup";
        lookups.release();
        EXPECT_EQ(outcome.get(), c.expected);
        EXPECT_TRUE(entriesOf(caseFolder.path()).empty());
    }
}

}  // namespace
