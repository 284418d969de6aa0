/*
 * Checks that engine::UpdateServer::latest fetches a release manifest over HTTPS from a local test
 * server and decodes it. It also checks the one-mebibyte size cap with and without an announced
 * length, the installer failure for a manifest that is not there, that JSON decoding errors pass
 * through unchanged, and that a prior cancellation is honoured. One server is shared by the whole
 * suite, and each test adds its own routes. Each fixture points SSL_CERT_FILE at the server's CA
 * and TMPDIR at a fresh folder, so any file the fetch leaves behind shows up as a non-empty
 * temporary directory.
 */
#include "install-engine/update_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install-engine/installer_failure.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::Cancellation;
using engine::CancellationError;
using engine::InstallerFailure;
using engine::ReleaseManifest;
using engine::WebAddress;
using testsupport::HttpsTestServer;
using testsupport::TestResponse;

namespace {

// A manifest document of exactly `size` bytes, padded with a key the decoder ignores.
std::string manifestOfSize(size_t size) {
    std::string document = R"({"version": "3.1.0", "url": "release.tar.gz", "signature": "c2ln", "padding": ""})";
    // Inserting at size - 2 places the 'p's between the two quotes of the empty padding value,
    // ahead of the final `"}`, so the result is exactly `size` bytes. `size` must be at least the
    // base document's length, because the count is an unsigned difference.
    document.insert(document.size() - 2, size - document.size(), 'p');
    return document;
}

class UpdateServerTest : public ::testing::Test {
protected:
    // Built once for the whole suite, so routes served by one test remain registered for later
    // tests.
    static void SetUpTestSuite() { server_ = std::make_unique<HttpsTestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static HttpsTestServer& server() { return *server_; }

    ReleaseManifest latest(const std::string& path) {
        // Uses the fixture's cancellation, so a test can cancel it before calling.
        return engine::UpdateServer::latest(*WebAddress::parse(server().url(path)), cancellation);
    }
    // Only InstallerFailure is caught, so any other exception escapes the test. When nothing is
    // thrown, the sentinel text makes the EXPECT_EQ mismatch readable.
    std::string failureOf(const std::string& path) {
        try {
            latest(path);
        } catch (const InstallerFailure& failure) {
            return failure.message();
        }
        return "(no InstallerFailure)";
    }
    bool temporaryDirectoryIsEmpty() const { return fs::is_empty(temporary.path()); }

    static std::unique_ptr<HttpsTestServer> server_;
    // Members are initialised in declaration order. The server already exists from SetUpTestSuite,
    // and `temporary` is created before temporaryDirectory_ reads its path.
    testsupport::ScopedEnvironmentVariable trust_{"SSL_CERT_FILE", server().caFile().string()};
    testsupport::TemporaryFolder temporary;
    testsupport::ScopedEnvironmentVariable temporaryDirectory_{"TMPDIR", temporary.path().string()};
    Cancellation cancellation;
};

std::unique_ptr<HttpsTestServer> UpdateServerTest::server_;

TEST_F(UpdateServerTest, FetchesAndDecodesTheManifestUpToExactlyOneMebibyte) {
    TestResponse response;
    // 1048576 bytes is exactly one mebibyte, the largest size expected to be accepted.
    response.body = manifestOfSize(1048576);
    server().serve("/manifest-at-cap.json", response);

    EXPECT_EQ(latest("/manifest-at-cap.json"), ReleaseManifest("3.1.0", "release.tar.gz", "c2ln"));
    EXPECT_TRUE(temporaryDirectoryIsEmpty());
}

TEST_F(UpdateServerTest, RefusesAManifestOneByteOverTheCap) {
    // Both with and without Content-Length, so the cap must hold when the size is announced up
    // front and also when it is only discovered while streaming. 1048577 is one byte over.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "unannounced");
        TestResponse response;
        response.body = manifestOfSize(1048577);
        response.omitContentLength = !announced;
        server().serve("/manifest-over-cap.json", response);

        EXPECT_EQ(failureOf("/manifest-over-cap.json"), "다운로드 크기 제한을 초과했습니다.");
        EXPECT_TRUE(temporaryDirectoryIsEmpty());
    }
}

TEST_F(UpdateServerTest, AMissingManifestGivesTheSameMessageAsAMissingArchive) {
    // No route is registered for this path, so the server answers that it does not exist.
    EXPECT_EQ(failureOf("/no-manifest.json"),
              "macOS 배포 파일을 찾을 수 없습니다. 서버의 최신 배포 등록 상태를 확인해 주세요.");
    EXPECT_TRUE(temporaryDirectoryIsEmpty());
}

TEST_F(UpdateServerTest, PassesDecodingErrorsThroughAndLeavesNoFile) {
    TestResponse response;
    // A numeric "version" makes decoding throw nlohmann's type_error, which must surface as is
    // rather than as an InstallerFailure.
    response.body = R"({"version": 3, "url": "r.tar.gz", "signature": "c2ln"})";
    server().serve("/number-version.json", response);
    EXPECT_THROW(latest("/number-version.json"), nlohmann::json::type_error);
    EXPECT_TRUE(temporaryDirectoryIsEmpty());

    response.body = "<html>maintenance</html>";
    server().serve("/not-json.json", response);
    EXPECT_THROW(latest("/not-json.json"), nlohmann::json::parse_error);
    EXPECT_TRUE(temporaryDirectoryIsEmpty());
}

TEST_F(UpdateServerTest, CancellationEndsTheFetchAndLeavesNoFile) {
    // The cancellation is set before the call, so the fetch must check it and throw
    // CancellationError without leaving a partial file.
    server().serve("/manifest.json", TestResponse{});
    cancellation.cancel();
    EXPECT_THROW(latest("/manifest.json"), CancellationError);
    EXPECT_TRUE(temporaryDirectoryIsEmpty());
}

}  // namespace
