/*
 * Tests SignatureVerification::verify, which checks a file against a minisign public key text and
 * signature text, passed as byte spans, under a Cancellation. The suite makes two key pairs with
 * the minisign tool once and signs files in a folder that each test gets fresh. Tests then alter
 * one line of the key or signature text, either as text or by base64-decoding it with libsodium,
 * changing bytes and encoding it again. outcome folds each result into one string: "verified", the
 * InstallerFailure message, "CancellationError" or the system_error text. Four fixed messages
 * separate encoding, form, metadata and file-content failures.
 */
#include "install-engine/signature_verification.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "install-engine/installer_failure.h"
#include "tests/support/minisign.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::Cancellation;
using testsupport::readFile;
using testsupport::runMinisign;
using testsupport::TemporaryFolder;
using testsupport::writeFile;

namespace {

// In order, the tests expect these for bad UTF-8 or an oversized text, for a wrong form or
// mismatched key, for a trusted comment, global signature or key that fails to check, and for file
// contents that do not match.
const std::string encodingMessage = "배포 서명 인코딩이 올바르지 않습니다.";
const std::string formatMessage = "배포 서명 형식 또는 공개 키가 올바르지 않습니다.";
const std::string metadataMessage = "배포 서명의 메타데이터 검증에 실패했습니다.";
const std::string fileMessage = "다운로드 파일의 배포 서명 검증에 실패했습니다.";
const std::string verified = "verified";

// getline drops each "\n" but keeps any "\r". A final LF yields no empty last line, so an LF-ended
// text splits into exactly its lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line gets `end`, the last included, so splitting and joining an LF-ended text gives it
// back unchanged.
std::string joinLines(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

// The text with line `index` (from 0) passed through `change`.
std::string withLine(const std::string& text, std::size_t index, const std::function<std::string(std::string)>& change) {
    std::vector<std::string> lines = splitLines(text);
    // at() throws on an index past the last line, so a case written for the wrong line fails
    // loudly.
    lines.at(index) = change(lines.at(index));
    return joinLines(lines);
}

std::vector<std::uint8_t> decodeBase64(const std::string& text) {
    // The decoded bytes are never longer than the text, so the text's length is enough room. The
    // actual length comes back in `length`.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    // Passing no ignore set means any space or line end makes decoding fail. Here that records a
    // test failure rather than throwing.
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0)
        << text;
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
    // The encoded length includes room for a terminating NUL.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // The terminating NUL.
    return text;
}

// The text with the bytes encoded on line `index` passed through `change`, encoded again.
std::string withDecodedLine(const std::string& text, std::size_t index,
                            const std::function<void(std::vector<std::uint8_t>&)>& change) {
    return withLine(text, index, [&](std::string line) {
        std::vector<std::uint8_t> bytes = decodeBase64(line);
        change(bytes);
        return encodeBase64(bytes);
    });
}

// A view over the string's own bytes, valid only while that string lives.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a user of verify() sees: "verified", the failure's message, or the kind of error.
std::string outcome(const fs::path& file, const std::string& key, const std::string& signature,
                    const Cancellation& cancellation) {
    try {
        engine::SignatureVerification::verify(file, bytesOf(key), bytesOf(signature), cancellation);
        return verified;
    } catch (const engine::InstallerFailure& failure) {
        return failure.what();
    } catch (const engine::CancellationError&) {
        return "CancellationError";
    } catch (const std::system_error& error) {
        return std::string("system_error: ") + error.what();
    }
}

std::string outcome(const fs::path& file, const std::string& key, const std::string& signature) {
    // A fresh Cancellation that has not been cancelled.
    Cancellation cancellation;
    return outcome(file, key, signature, cancellation);
}

bool isOpenInThisProcess(const fs::path& path) {
    // Each entry under /proc/self/fd is a link to a file this process holds open. The error_code
    // overload lets an entry that cannot be read count as no match instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// Two key pairs made by minisign once for the suite, and a fresh folder for each test's files.
class SignatureVerificationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // sodium_init returns 1 when libsodium is already set up, so any result of 0 or more is
        // accepted.
        ASSERT_GE(sodium_init(), 0);
        keys_ = std::make_unique<TemporaryFolder>();
        for (const char* name : {"main", "other"}) {
            // -G generates a key pair, and -W leaves the secret key without a password so that
            // signing needs no input.
            runMinisign({"-G", "-W", "-p", (*keys_ / name).string() + ".pub", "-s", (*keys_ / name).string() + ".key"});
        }
    }
    static void TearDownTestSuite() { keys_.reset(); }

    static std::string publicKey(const std::string& name = "main") { return readFile(*keys_ / (name + ".pub")); }

    // Writes `contents` to `name` in the test's folder and signs it; returns the file.
    fs::path signedFile(const std::string& name, const std::string& contents,
                        const std::string& trustedComment = "timestamp:1765500000\tfile:release.tar.gz",
                        const std::vector<std::string>& extraArguments = {}, const std::string& key = "main") {
        // -m names the file, -x the signature written beside it, and -t the trusted comment.
        // extraArguments can add "-l" for a legacy signature.
        const fs::path file = folder_ / name;
        writeFile(file, contents);
        std::vector<std::string> arguments{"-S",  "-s", (*keys_ / (key + ".key")).string(), "-m", file.string(),
                                           "-x", file.string() + ".minisig", "-t", trustedComment};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        runMinisign(arguments);
        return file;
    }

    static std::string signatureOf(const fs::path& file) { return readFile(file.string() + ".minisig"); }

    static std::unique_ptr<TemporaryFolder> keys_;
    TemporaryFolder folder_;
};

std::unique_ptr<TemporaryFolder> SignatureVerificationTest::keys_;

}  // namespace

TEST_F(SignatureVerificationTest, SignedFilesOfEverySizeVerify) {
    // Lengths around the hasher's 128-byte block and the 65,536-byte read.
    for (std::size_t size : {0, 1, 128, 65535, 65536, 65537, 3 * 65536 + 128}) {
        std::string contents(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The casts wrap each value modulo 256, so the bytes keep changing across block and
            // read boundaries.
            contents[i] = static_cast<char>(i * 131 + i / 256);
        }
        const fs::path file = signedFile("release-" + std::to_string(size), contents);
        EXPECT_EQ(outcome(file, publicKey(), signatureOf(file)), verified) << size << " bytes";
    }
    // The trusted comment is the bytes after the prefix, exactly as minisign signs them, even when
    // it opens with a combining mark that would join the prefix's space in a character count.
    for (const char* comment : {"설명: 한국어 → 주석…", "\xCC\x81 opens with a combining acute", ""}) {
        const fs::path file = signedFile("commented", "payload", comment);
        EXPECT_EQ(outcome(file, publicKey(), signatureOf(file)), verified) << "trusted comment \"" << comment << '"';
    }
}

TEST_F(SignatureVerificationTest, LineEndsFollowTheTextRules) {
    const fs::path file = signedFile("release", "payload");
    const struct {
        const char* label;
        std::function<std::string(const std::string&)> change;
        // A reference to the namespace-level strings, which outlive this array.
        const std::string& expected;
    } cases[] = {
        {"LF, as minisign writes", [](const std::string& text) { return text; }, verified},
        {"CRLF", [](const std::string& text) { return joinLines(splitLines(text), "\r\n"); }, verified},
        {"no final line end",
         [](const std::string& text) { return text.substr(0, text.size() - 1); }, verified},
        {"CRLF, no final line end",
         [](const std::string& text) {
             const std::string crlf = joinLines(splitLines(text), "\r\n");
             return crlf.substr(0, crlf.size() - 2);
         },
         verified},
        {"two final LFs", [](const std::string& text) { return text + "\n"; }, formatMessage},
        {"final LF and CRLF", [](const std::string& text) { return text + "\r\n"; }, formatMessage},
        {"a lone CR stays in its line", [](const std::string& text) { return joinLines(splitLines(text), "\r"); },
         formatMessage},
        {"an empty first line", [](const std::string& text) { return "\n" + text; }, formatMessage},
    };
    for (const auto& c : cases) {
        const std::string key = publicKey();
        const std::string signature = signatureOf(file);
        EXPECT_EQ(outcome(file, c.change(key), signature), c.expected) << c.label << " in the key";
        EXPECT_EQ(outcome(file, key, c.change(signature)), c.expected) << c.label << " in the signature";
        EXPECT_EQ(outcome(file, c.change(key), c.change(signature)), c.expected) << c.label << " in both";
    }
}

// Every fault that the texts alone show is found before the file is touched (it does not even
// exist here), and before the cancellation is looked at.
TEST_F(SignatureVerificationTest, RefusesFaultyTextsBeforeReadingTheFile) {
    // The short trusted comment "timestamp:1" lets a case change its last character to "2".
    const fs::path file = signedFile("release", "payload", "timestamp:1");
    const fs::path legacy = signedFile("legacy", "payload", "timestamp:1", {"-l"});
    const fs::path otherSigned = signedFile("other", "payload", "timestamp:1", {}, "other");
    const std::string key = publicKey();
    const std::string signature = signatureOf(file);
    const auto keyId = [&](std::vector<std::uint8_t>& bytes) {
        // minisign's decoded key starts with a 2-byte algorithm, then an 8-byte key id. This
        // copies our id over bytes 2 to 9 of another line.
        const std::vector<std::uint8_t> mine = decodeBase64(splitLines(key)[1]);
        std::copy(mine.begin() + 2, mine.begin() + 10, bytes.begin() + 2);
    };
    std::vector<std::string> signatureLines = splitLines(signature);
    // The signature has four lines, so this leaves three.
    signatureLines.pop_back();
    const std::string signatureWithoutLastLine = joinLines(signatureLines);
    // The other key passes the id check but cannot check our signature, so it reaches the metadata
    // message.
    const std::string otherKeyWithOurId = withDecodedLine(publicKey("other"), 1, keyId);

    // The key's 42 bytes need no padding; the signature's 74 and 64 bytes need one and two "=".
    const auto onBase64Lines = [&](const std::function<std::string(std::string)>& change) {
        return std::vector<std::pair<std::string, std::string>>{
            {withLine(key, 1, change), signature},
            {key, withLine(signature, 1, change)},
            {key, withLine(signature, 3, change)},
        };
    };
    const auto onPaddedLines = [&](const std::function<std::string(std::string)>& change) {
        return std::vector<std::pair<std::string, std::string>>{
            {key, withLine(signature, 1, change)},
            {key, withLine(signature, 3, change)},
        };
    };
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> texts;  // Key and signature.
        const std::string& expected;
    } cases[] = {
        {"legacy signature (Ed)", {{key, signatureOf(legacy)}}, formatMessage},
        {"signature algorithm Ed, all else valid",
         {{key, withDecodedLine(signature, 1, [](auto& bytes) { bytes[1] = 'd'; })}},
         formatMessage},
        {"key algorithm ED", {{withDecodedLine(key, 1, [](auto& bytes) { bytes[1] = 'D'; }), signature}}, formatMessage},
        {"key ids differ",
         {{key, withDecodedLine(signature, 1, [](auto& bytes) { bytes[9] ^= 1; })},
          {publicKey("other"), signature}},
         formatMessage},
        {"missing prefixes",
         {{withLine(key, 0, [](std::string) { return "untrusted comment:x"; }), signature},
          {key, withLine(signature, 0, [](std::string line) { return "U" + line.substr(1); })},
          {key, withLine(signature, 2, [](std::string line) { return "trusted comment:" + line.substr(17); })},
          {key, withLine(signature, 2, [](std::string line) { return "un" + line; })}},
         formatMessage},
        {"line counts",
         {{splitLines(key)[1] + "\n", signature},
          {key + "extra\n", signature},
          {key, signatureWithoutLastLine},
          {key, signature + "untrusted comment: fifth line\n"}},
         formatMessage},
        {"trailing space", onBase64Lines([](std::string line) { return line + " "; }), formatMessage},
        {"trailing tab", onBase64Lines([](std::string line) { return line + "\t"; }), formatMessage},
        {"leading space", onBase64Lines([](std::string line) { return " " + line; }), formatMessage},
        {"padding removed", onPaddedLines([](std::string line) {
             return line.substr(0, line.size() - (line.ends_with("==") ? 2 : 1));
         }),
         formatMessage},
        {"one of two padding characters removed",
         {{key, withLine(signature, 3, [](std::string line) { return line.substr(0, line.size() - 1); })}},
         formatMessage},
        {"extra padding", onBase64Lines([](std::string line) { return line + "===="; }), formatMessage},
        {"URL-safe alphabet",
         onBase64Lines([](std::string line) {
             line[4] = '-';
             return line;
         }),
         formatMessage},
        {"pad bits set",
         onPaddedLines([](std::string line) {
             // The digit before the padding carries low bits that no byte uses; its lowest one set.
             static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // With "==" the last data digit carries 4 unused bits, and with "=" it carries 2.
             // Setting the digit's lowest bit makes the text decode to different pad bits.
             char& digit = line[line.size() - (line.ends_with("==") ? 3 : 2)];
             digit = alphabet[alphabet.find(digit) | 1];
             return line;
         }),
         formatMessage},
        {"decoded length one short or long",
         {{withDecodedLine(key, 1, [](auto& bytes) { bytes.pop_back(); }), signature},
          {withDecodedLine(key, 1, [](auto& bytes) { bytes.push_back(0); }), signature},
          {key, withDecodedLine(signature, 1, [](auto& bytes) { bytes.pop_back(); })},
          {key, withDecodedLine(signature, 3, [](auto& bytes) { bytes.push_back(0); })}},
         formatMessage},
        {"trusted comment changed by one character",
         {{key, withLine(signature, 2, [](std::string line) { return line.replace(line.size() - 1, 1, "2"); })}},
         metadataMessage},
        {"global signature changed",
         {{key, withDecodedLine(signature, 3, [](auto& bytes) { bytes[20] ^= 0x40; })}},
         metadataMessage},
        {"file signature changed",
         {{key, withDecodedLine(signature, 1, [](auto& bytes) { bytes[40] ^= 0x01; })}},
         metadataMessage},
        {"another key under our key id", {{otherKeyWithOurId, signature}}, metadataMessage},
        {"another key's signature under our key id",
         {{key, withDecodedLine(signatureOf(otherSigned), 1, keyId)}},
         metadataMessage},
        {"a small-order point as the key",
         {{withDecodedLine(key, 1, [](auto& bytes) { std::fill(bytes.begin() + 10, bytes.end(), 0); }), signature}},
         metadataMessage},
    };

    // This file never exists, so a case that opened it would give the system error instead of the
    // expected message. The cancelled pass also shows that the texts are judged before the
    // cancellation.
    const fs::path missing = folder_ / "never-written";
    for (bool cancelled : {false, true}) {
        Cancellation cancellation;
        if (cancelled) {
            cancellation.cancel();
        }
        for (const auto& c : cases) {
            for (std::size_t i = 0; i < c.texts.size(); ++i) {
                EXPECT_EQ(outcome(missing, c.texts[i].first, c.texts[i].second, cancellation), c.expected)
                    << c.label << " #" << i << (cancelled ? ", cancelled" : "") << "\nkey:\n"
                    << c.texts[i].first << "signature:\n"
                    << c.texts[i].second;
            }
        }
    }
    // The same unchanged texts do verify, so the failures above come from the changes alone.
    EXPECT_EQ(outcome(file, key, signature), verified) << "the unchanged texts";
}

TEST_F(SignatureVerificationTest, AChangedFileGivesTheFileMessage) {
    // 70,000 bytes spans more than one 65,536-byte read, so both the first and the last read are
    // covered.
    const std::string contents(70000, 'x');
    const fs::path file = signedFile("release", contents);
    const std::string signature = signatureOf(file);
    const fs::path other = signedFile("other", "other contents");
    const struct {
        const char* label;
        std::string contents;
    } cases[] = {
        {"first byte changed", "y" + contents.substr(1)},
        {"last byte changed", contents.substr(1) + "y"},
        {"one byte more", contents + "x"},
        {"one byte less", contents.substr(1)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        writeFile(file, c.contents);
        EXPECT_EQ(outcome(file, publicKey(), signature), fileMessage) << c.label;
    }
    // A correctly signed file still fails when paired with a signature made for other contents.
    EXPECT_EQ(outcome(other, publicKey(), signature), fileMessage) << "the signature of another file";
}

TEST_F(SignatureVerificationTest, TextsHoldAtMost65536BytesOfUtf8) {
    const fs::path file = signedFile("release", "payload");
    // The free part of line 1 is padded so that the whole text has `size` bytes.
    const auto sized = [](const std::string& text, std::size_t size) {
        return withLine(text, 0, [&](std::string line) { return line + std::string(size - text.size(), 'c'); });
    };
    const auto commented = [](const std::string& text, const std::string& bytes) {
        return withLine(text, 0, [&](std::string line) { return line + bytes; });
    };
    const std::string key = publicKey();
    const std::string signature = signatureOf(file);
    const struct {
        const char* label;
        std::function<std::string(const std::string&)> change;
        const std::string& expected;
    } cases[] = {
        {"65,536 bytes", [&](const std::string& text) { return sized(text, 65536); }, verified},
        {"65,537 bytes", [&](const std::string& text) { return sized(text, 65537); }, encodingMessage},
        {"Korean and an emoji", [&](const std::string& text) { return commented(text, "서명 \xF0\x9F\x94\x91"); },
         verified},
        {"lone continuation byte", [&](const std::string& text) { return commented(text, "\x80"); }, encodingMessage},
        {"overlong slash", [&](const std::string& text) { return commented(text, "\xC0\xAF"); }, encodingMessage},
        {"UTF-16 surrogate", [&](const std::string& text) { return commented(text, "\xED\xA0\x80"); },
         encodingMessage},
        {"past U+10FFFF", [&](const std::string& text) { return commented(text, "\xF4\x90\x80\x80"); },
         encodingMessage},
        {"byte FF", [&](const std::string& text) { return commented(text, "\xFF"); }, encodingMessage},
        {"sequence cut by the line end", [&](const std::string& text) { return commented(text, "\xE2\x82"); },
         encodingMessage},
        {"sequence cut by the text's end",
         [&](const std::string& text) { return text.substr(0, text.size() - 1) + "\xE2\x82"; }, encodingMessage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(file, c.change(key), signature), c.expected) << c.label << " in the key";
        EXPECT_EQ(outcome(file, key, c.change(signature)), c.expected) << c.label << " in the signature";
    }

    // The encoding of both texts is checked before the form of either.
    EXPECT_EQ(outcome(file, key + "third line\n", commented(signature, "\xFF")), encodingMessage);
    // Here the bad encoding is in the key and the extra line is in the signature.
    EXPECT_EQ(outcome(file, commented(key, "\xFF"), signature + "fifth line\n"), encodingMessage);
}

TEST_F(SignatureVerificationTest, AFileThatCannotBeReadGivesTheSystemsError) {
    const fs::path file = signedFile("release", "payload");
    const std::string signature = signatureOf(file);
    // A missing file and a folder give the system's ENOENT and EISDIR texts as system_error, not
    // an InstallerFailure.
    EXPECT_EQ(outcome(folder_ / "missing", publicKey(), signature), "system_error: No such file or directory");
    EXPECT_EQ(outcome(folder_.path(), publicKey(), signature), "system_error: Is a directory");
}

TEST_F(SignatureVerificationTest, ACancelledAttemptStopsBeforeOpeningTheFile) {
    const fs::path file = signedFile("release", "payload");
    Cancellation cancellation;
    cancellation.cancel();
    // The file does not exist, yet the result is the cancellation rather than a system error, so
    // cancellation is checked before the open.
    EXPECT_EQ(outcome(folder_ / "missing", publicKey(), signatureOf(file), cancellation), "CancellationError");
}

// The file is a pipe, so that the test decides when each chunk arrives: the verifier consumes a
// first chunk, the attempt is cancelled, and the next chunk must end the hashing although the end
// of the file never comes.
TEST_F(SignatureVerificationTest, CancellationDuringHashingEndsItAndClosesTheFile) {
    // A signature for 131,072 bytes, but the pipe delivers only 65,537, so the hash can never
    // match.
    const fs::path signedCopy = signedFile("release", std::string(65536 * 2, 'p'));
    const fs::path pipe = folder_ / "pipe";
    // Opening a FIFO blocks until the other end opens too, so the writer's open waits for the
    // verifier.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A write into a pipe the verifier has closed must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);

    Cancellation cancellation;
    bool verifierClosedThePipe = false;
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const std::string chunk(65536, 'p');
        (void)!::write(fd, chunk.data(), chunk.size());
        // FIONREAD gives the bytes still unread in the pipe. The loop starts at 1 to enter once
        // and waits until the verifier has consumed the whole first chunk.
        for (int unread = 1; unread > 0 && ::ioctl(fd, FIONREAD, &unread) == 0;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Cancels only after the first chunk was read, then sends one more byte so that a read
        // waiting on the pipe returns and sees the cancellation.
        cancellation.cancel();
        (void)!::write(fd, chunk.data(), 1);
        // The verifier closing its end shows as an error condition on ours.
        pollfd watch{fd, POLLOUT, 0};
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            // Polls for up to 20 seconds in 100 ms steps. POLLERR on the write end means the read
            // end was closed.
            if (::poll(&watch, 1, 100) > 0 && (watch.revents & POLLERR) != 0) {
                verifierClosedThePipe = true;
                break;
            }
        }
        ::close(fd);
    });
    // Runs on this thread while the writer feeds the pipe.
    const std::string result = outcome(pipe, publicKey(), signatureOf(signedCopy), cancellation);
    writer.join();

    EXPECT_EQ(result, "CancellationError");
    EXPECT_TRUE(verifierClosedThePipe) << "the verifier kept reading after the cancellation";
    // The writer closed its own end before the join, so any link to the pipe left here would
    // belong to the verifier.
    EXPECT_FALSE(isOpenInThisProcess(pipe));
}
