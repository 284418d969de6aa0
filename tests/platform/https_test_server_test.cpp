#include "tests/support/https_test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/temporary_folder.h"

using testsupport::HttpsTestServer;
using testsupport::TestResponse;

namespace {

struct Reply {
    long status = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One request with libcurl, trusting the server's CA; `chunked` sends the body without a length.
Reply send(const HttpsTestServer& server, const std::string& path, const char* method = "GET",
           const std::string& body = "", bool chunked = false) {
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    Reply reply;
    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: 1");
    if (chunked) {
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    }
    curl_easy_setopt(easy.get(), CURLOPT_URL, server.url(path).c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, server.caFile().c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
    if (!body.empty()) {
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, chunked ? -1L : static_cast<long>(body.size()));
    }
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reply.body);
    CURLcode result = curl_easy_perform(easy.get());
    curl_slist_free_all(headers);
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

TEST(HttpsTestServerTest, ServesConfiguredResponsesAndRecordsEveryRequest) {
    HttpsTestServer server;
    testsupport::TemporaryFolder folder;
    testsupport::writeFile(folder / "payload", "from a file");
    TestResponse created;
    created.status = 201;
    created.body = std::string("bytes\0and\xff", 10);
    created.headers.emplace_back("X-Answer", "42");
    server.serve("/bytes", created);
    TestResponse fromFile;
    fromFile.bodyFile = folder / "payload";
    server.serve("/file", fromFile);

    Reply bytes = send(server, "/bytes", "POST", "posted body");
    EXPECT_EQ(bytes.status, 201);
    EXPECT_EQ(bytes.body, created.body);
    EXPECT_EQ(send(server, "/file").body, "from a file");
    EXPECT_EQ(send(server, "/missing").status, 404);
    send(server, "/bytes", "PUT", std::string(3000, 'z'), true);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/bytes");
    EXPECT_EQ(requests[0].body, "posted body");
    EXPECT_EQ(requests[0].header("x-probe"), "1");
    EXPECT_EQ(requests[1].path, "/file");
    EXPECT_EQ(requests[2].path, "/missing");
    EXPECT_EQ(requests[3].method, "PUT");
    EXPECT_EQ(requests[3].body, std::string(3000, 'z'));
}

}  // namespace
