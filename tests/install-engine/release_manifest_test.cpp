/*
 * Tests the decoding of a release manifest from JSON and the resolving of its archive address, and
 * also WebAddress parsing. decode reads the strings version, url and signature, in that order, and
 * lets nlohmann::json exceptions escape unchanged. artifactURL resolves url against the manifest's
 * own address and keeps only https results. Every refusal is an InstallerFailure carrying one
 * fixed message.
 */
#include "install-engine/release_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install-engine/installer_failure.h"

using engine::InstallerFailure;
using engine::ReleaseManifest;
using engine::WebAddress;

namespace {

// Every refusal below must carry exactly this message, so changing the text in the engine breaks
// these comparisons.
const std::string invalidMessage = "배포 정보가 올바르지 않습니다.";

TEST(ReleaseManifestTest, DecodesTheThreeStringsAndIgnoresOtherKeys) {
    auto manifest = ReleaseManifest::decode(
        R"({"notes": [1, 2], "signature": "c2ln", "url": "release.tar.gz", "version": "2.4.0", "extra": null})");
    // The constructor takes version, url and signature in the same order as the keys read by
    // decode.
    EXPECT_EQ(manifest, ReleaseManifest("2.4.0", "release.tar.gz", "c2ln"));
}

// Each case holds more than one fault, so the error shows which key is read first. For {"url": 5,
// "signature": 7} the missing version is reported, not the wrongly typed url.
TEST(ReleaseManifestTest, ReportsTheFirstDecodingFailureInKeyOrder) {
    struct Case {
        const char* json;
        int id;  // nlohmann::json's error id: 101 parse, 302 type, 403 missing key
        const char* fragment;  // of what(), telling which key failed
    };
    const Case cases[] = {
        {R"({"version": "1", "url": "u"})", 403, "key 'signature' not found"},
        {R"({"version": 2, "url": "u", "signature": "s"})", 302, "type must be string, but is number"},
        {R"({"url": 5, "signature": 7})", 403, "key 'version' not found"},
        {R"({"version": "1", "url": null, "signature": 7})", 302, "type must be string, but is null"},
        {R"(["version", "url", "signature"])", 304, "cannot use at() with array"},
        {R"({"version": "1", )", 101, ""},
        {"", 101, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            ReleaseManifest::decode(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const nlohmann::json::exception& error) {
            EXPECT_EQ(error.id, c.id) << error.what();
            // An empty fragment is always found at position 0, so the parse-error cases check only
            // the id.
            EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
        }
    }
}

TEST(ReleaseManifestTest, ResolvesTheArchiveAddressAgainstTheManifest) {
    const WebAddress manifest = *WebAddress::parse("https://updates.example.com/channel/stable/manifest.json");
    struct Case {
        const char* url;
        const char* resolved;  // nullptr: refused
    };
    // Relative references resolve against the manifest's folder. "../beta/r.tar.gz" drops
    // manifest.json, then stable, giving /channel/beta/r.tar.gz. A lone query or fragment keeps
    // the whole manifest path.
    const Case cases[] = {
        {"release.tar.gz", "https://updates.example.com/channel/stable/release.tar.gz"},
        {"../beta/r.tar.gz", "https://updates.example.com/channel/beta/r.tar.gz"},
        {"/files/release.tar.gz", "https://updates.example.com/files/release.tar.gz"},
        {"//cdn.example.net/r/release.tar.gz", "https://cdn.example.net/r/release.tar.gz"},
        {"?channel=beta", "https://updates.example.com/channel/stable/manifest.json?channel=beta"},
        {"#beta", "https://updates.example.com/channel/stable/manifest.json#beta"},
        {"https://cdn.example.net:8443/release.tar.gz", "https://cdn.example.net:8443/release.tar.gz"},
        {"http://cdn.example.net/release.tar.gz", nullptr},
        {"HTTPS://cdn.example.net/release.tar.gz", nullptr},
        {"ftp://cdn.example.net/release.tar.gz", nullptr},
        {"https:release.tar.gz", nullptr},
        {"https://cdn.example.net:99999/release.tar.gz", nullptr},
        {"", nullptr},
        // No authority written, or an empty one: there is no host, whatever follows.
        {"https:/cdn.example.net/release.tar.gz", nullptr},
        {"https:///cdn.example.net/release.tar.gz", nullptr},
        {"///cdn.example.net/release.tar.gz", nullptr},
        {"//", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ReleaseManifest release("1.0", c.url, "c2ln");
        if (c.resolved != nullptr) {
            WebAddress resolved = release.artifactURL(manifest);
            EXPECT_EQ(resolved.text(), c.resolved);
            // An accepted result always has a lowercase scheme, even where WebAddress::parse would
            // keep uppercase.
            EXPECT_EQ(resolved.scheme(), "https");
        } else {
            try {
                release.artifactURL(manifest);
                ADD_FAILURE() << "accepted";
            } catch (const InstallerFailure& failure) {
                EXPECT_EQ(failure.message(), invalidMessage);
            }
        }
    }
}

// An empty version or signature is not a decoding error. The refusal comes only later, from
// artifactURL.
TEST(ReleaseManifestTest, AnEmptyVersionOrSignatureDecodesButHasNoArchiveAddress) {
    const WebAddress manifest = *WebAddress::parse("https://updates.example.com/manifest.json");
    for (const char* json : {R"({"version": "", "url": "r.tar.gz", "signature": "c2ln"})",
                             R"({"version": "1.0", "url": "r.tar.gz", "signature": ""})"}) {
        SCOPED_TRACE(json);
        ReleaseManifest release = ReleaseManifest::decode(json);
        try {
            release.artifactURL(manifest);
            ADD_FAILURE() << "accepted";
        } catch (const InstallerFailure& failure) {
            EXPECT_EQ(failure.message(), invalidMessage);
        }
    }
}

TEST(ReleaseManifestTest, AnArchiveAddressHoldingANulIsRefusedNotCutShort) {
    const WebAddress manifest = *WebAddress::parse("https://updates.example.com/manifest.json");
    // JSON can carry a NUL ("\u0000"); the address must not lose what follows it.
    ReleaseManifest release = ReleaseManifest::decode(
        R"({"version": "1.0", "url": "https://cdn.example.net/r.tar.gz\u0000.evil", "signature": "c2ln"})");
    // 38 is the whole value: 32 characters up to "gz", then the NUL, then ".evil" (5). This proves
    // decode kept the bytes after the NUL.
    ASSERT_EQ(release.url().size(), 38u);
    try {
        WebAddress resolved = release.artifactURL(manifest);
        ADD_FAILURE() << "accepted as " << resolved.text();
    } catch (const InstallerFailure& failure) {
        EXPECT_EQ(failure.message(), invalidMessage);
    }
    // The view is 36 long: 34 characters of address, the NUL and "x". parse must look at all of it
    // rather than stop at the NUL.
    EXPECT_FALSE(WebAddress::parse(std::string_view("https://updates.example.com/m.json\0x", 36)));
}

TEST(WebAddressTest, ParsesOnlyAbsoluteAddressesAndKeepsTheSchemeAsWritten) {
    EXPECT_FALSE(WebAddress::parse(""));
    EXPECT_FALSE(WebAddress::parse("updates.example.com/manifest.json"));
    EXPECT_FALSE(WebAddress::parse("/manifest.json"));
    EXPECT_FALSE(WebAddress::parse("https://bad host/"));
    // A single slash, or an empty authority, gives no host, so both are refused.
    EXPECT_FALSE(WebAddress::parse("https:/updates.example.com/manifest.json"));
    EXPECT_FALSE(WebAddress::parse("https:///updates.example.com/manifest.json"));

    auto upper = WebAddress::parse("HTTPS://Updates.Example.com/m.json");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->scheme(), "HTTPS");
    EXPECT_EQ(upper->host(), "Updates.Example.com");
    // text() lowercases the scheme, while scheme() and host() keep the case as written.
    EXPECT_EQ(upper->text(), "https://Updates.Example.com/m.json");
}

}  // namespace
