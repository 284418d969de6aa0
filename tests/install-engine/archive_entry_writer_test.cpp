/*
 * Exercises ArchiveEntryWriter, which turns tar entries into files, directories and symbolic links
 * under a root folder, confined to the bundle named by B. Each test builds entries with the small
 * factories below and feeds them through a Writing fixture, which holds a fresh temporary root and
 * a writer with a byte cap. The test then compares the first failure message, or "ok", with what
 * it expects. Writing entries and calling finishDirectories are separate steps: entries are
 * written first with directories held at 0700, and finishDirectories later applies the stored
 * directory modes and times, checking a Cancellation as it goes.
 */
#include "install-engine/archive_entry_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "install-engine/installer_failure.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::ArchiveEntryWriter;
using engine::ContainerEntryType;
using engine::TarEntry;
using testsupport::TemporaryFolder;

namespace {

// Bundle name the writer is built with; entry names must start with it exactly, case included, so
// every test name is derived from it.
const std::string B = "Pendrel.app";

// A zero mtime leaves the time unset, so only tests that pass a time see one applied to the
// directory.
TarEntry directory(const std::string& name, std::optional<std::uint32_t> mode = 0755, time_t mtime = 0) {
    TarEntry entry;
    entry.info = {name, ContainerEntryType::directory, mode, std::nullopt, ""};
    if (mtime != 0) {
        entry.info.modificationTime = timespec{mtime, 0};
    }
    return entry;
}

// A regular file whose data is served in pieces of at most three bytes.
TarEntry file(const std::string& name, const std::string& data = "data", std::optional<std::uint32_t> mode = 0644) {
    TarEntry entry;
    entry.info = {name, ContainerEntryType::regular, mode, timespec{1700000000, 0}, ""};
    // The cursor and the owning string are shared by the callback, so copies of the entry share
    // one read position; each call serves up to three bytes and advances, then serves an empty
    // piece once all are served.
    auto rest = std::make_shared<std::string_view>();
    auto bytes = std::make_shared<std::string>(data);
    *rest = *bytes;
    // The declared size is the full data length: for "12345" it is 5, and the callback serves
    // "123", then "45", then an empty piece.
    entry.data = engine::TarEntryData{data.size(), [rest, bytes]() {
                                          std::string_view piece = rest->substr(0, 3);
                                          rest->remove_prefix(piece.size());
                                          return piece;
                                      }};
    return entry;
}

TarEntry link(const std::string& name, const std::string& target) {
    TarEntry entry;
    // Links carry mode 0777 and no time, and their target is the last field of the info.
    entry.info = {name, ContainerEntryType::symbolicLink, 0777, std::nullopt, target};
    return entry;
}

// Starts from a complete regular file with data and swaps only the type, so a refusal can only
// come from the kind.
TarEntry ofKind(const std::string& name, ContainerEntryType type) {
    TarEntry entry = file(name);
    entry.info.type = type;
    return entry;
}

// An installer failure yields its message, a cancellation the fixed word, and a system error the C
// library text for its code; any other exception escapes the test. When nothing is thrown, the
// result is "ok".
std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const engine::InstallerFailure& failure) {
        return failure.message();
    } catch (const engine::CancellationError&) {
        return "CancellationError";
    } catch (const std::system_error& error) {
        return "system_error: " + std::string(std::strerror(error.code().value()));
    }
    return "ok";
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so results compare with plain octal modes; lstat reads a link's own mode.
    return status.st_mode & 07777;
}

// Writes `entries` in order into a fresh root with a cap, and returns the first failure.
struct Writing {
    TemporaryFolder folder;
    fs::path root = folder / "extracted";
    std::unique_ptr<ArchiveEntryWriter> writer;

    // The default cap is 1 << 20, that is 1,048,576 bytes, far above the data any test writes
    // unless it passes a smaller cap.
    explicit Writing(std::uint64_t maxBytes = 1 << 20) {
        fs::create_directory(root);
        writer = std::make_unique<ArchiveEntryWriter>(root, B, maxBytes);
    }
    // Entries after a failing one are not written, and the writer keeps its state across calls, so
    // a second write on the same Writing still sees the earlier entries.
    std::string write(const std::vector<TarEntry>& entries) {
        return outcome([&] {
            for (const TarEntry& entry : entries) {
                writer->write(entry);
            }
        });
    }
};

}  // namespace

TEST(ArchiveEntryWriterTest, RefusesUnsafeNamesAndKinds) {
    const std::string unsafe = "안전하지 않은 압축 항목: ";
    const std::vector<std::pair<TarEntry, std::string>> cases = {
        {file("./" + B + "/x"), "./" + B + "/x"},
        {file(B + "/../x"), B + "/../x"},
        {file(B + "/./x"), B + "/./x"},
        {file("/" + B + "/x"), "/" + B + "/x"},
        {file(B + "/a\\b"), B + "/a\\b"},
        {file("pendrel.app/x"), "pendrel.app/x"},
        {file("Other.app/x"), "Other.app/x"},
        {file("//"), "//"},
        {ofKind(B + "/h", ContainerEntryType::hardLink), B + "/h"},
        {ofKind(B + "/c", ContainerEntryType::characterSpecial), B + "/c"},
        {ofKind(B + "/b", ContainerEntryType::blockSpecial), B + "/b"},
        {ofKind(B + "/p", ContainerEntryType::fifo), B + "/p"},
        {ofKind(B + "/s", ContainerEntryType::socket), B + "/s"},
        {ofKind(B + "/c", ContainerEntryType::contiguous), B + "/c"},
        {ofKind(B + "/u", ContainerEntryType::unknown), B + "/u"},
    };
    // Each case gets its own root, so the test can check that a refused entry leaves nothing
    // behind, not even the bundle folder.
    for (const auto& [entry, name] : cases) {
        Writing writing;
        EXPECT_EQ(writing.write({entry}), unsafe + name) << name;
        EXPECT_TRUE(fs::is_empty(writing.root)) << name;
    }
    // A NUL is refused too; the message keeps the whole name.
    Writing writing;
    try {
        // The name is built with an explicit length of four so that the NUL stays inside the
        // string instead of ending it.
        writing.writer->write(file(B + std::string("/a\0b", 4)));
        FAIL() << "accepted a NUL";
    } catch (const engine::InstallerFailure& failure) {
        // Reading what() as a C string stops at the first NUL, so only the part before it can be
        // compared here.
        EXPECT_EQ(std::string(static_cast<const std::runtime_error&>(failure).what()), unsafe + B + "/a");
    }
}

TEST(ArchiveEntryWriterTest, TellsDuplicatesByNormalisedPath) {
    const std::string duplicate = "중복 압축 항목: ";
    struct Case {
        std::vector<TarEntry> entries;
        std::string expected;
    };
    // Names are compared after normalising: repeated and trailing slashes are dropped, and a
    // precomposed é clashes with e plus a combining acute. The message quotes the later entry's
    // name as it was written.
    const std::vector<Case> cases = {
        {{directory(B + "/"), directory(B + "//Contents/"), directory(B + "/Contents")}, duplicate + B + "/Contents"},
        {{file(B + "/\u00e9"), file(B + "/e\u0301")}, duplicate + B + "/e\u0301"},
        {{file(B + "/a"), link(B + "/a/", "b")}, duplicate + B + "/a/"},
        // Case is not folded, and parents made on the way are no entries.
        {{file(B + "/Read"), file(B + "/read")}, "ok"},
        {{file(B + "/Contents/MacOS/x"), directory(B + "/Contents"), directory(B)}, "ok"},
        {{directory(B + "/"), directory(B + "/x")}, "ok"},
    };
    // Duplicate tracking lives in the writer, so each case needs a fresh one.
    for (const Case& c : cases) {
        Writing writing;
        EXPECT_EQ(writing.write(c.entries), c.expected) << c.expected;
    }
}

TEST(ArchiveEntryWriterTest, ChecksLinkTargetsByTheirWalk) {
    struct Case {
        std::string name;
        std::string target;
        std::string expected;
    };
    const std::string escape = "번들 외부를 가리키는 심볼릭 링크";
    // A relative target is walked from the link's own folder, and stepping above the bundle counts
    // as an escape even if the path comes back, as in "../Pendrel.app/x". From B/x/l, "a/../../b"
    // goes up to B and then down again, so it stays inside.
    const std::vector<Case> cases = {
        {B + "/l", "..", escape},
        {B + "/l", "../" + B + "/x", escape},
        {B + "/x/l", "../y", "ok"},
        {B + "/x/l", "a/../../b", "ok"},
        {B + "/F.framework/Versions/Current", "A", "ok"},
        {B + "/l", "", "안전하지 않은 심볼릭 링크"},
        {B + "/l", "/etc", "안전하지 않은 심볼릭 링크"},
        {B + "/l", "a\\b", "안전하지 않은 심볼릭 링크"},
        {B + "/l", std::string("a\0b", 3), "안전하지 않은 심볼릭 링크"},
        {B, "Contents", "앱 루트는 심볼릭 링크일 수 없습니다."},
        {B, ".", escape},
        {B, "..", escape},
    };
    for (const Case& c : cases) {
        Writing writing;
        EXPECT_EQ(writing.write({link(c.name, c.target)}), c.expected) << c.name << " -> " << c.target;
        // A passing link must hold its target byte for byte, not a normalised form.
        if (c.expected == "ok") {
            EXPECT_EQ(fs::read_symlink(writing.root / c.name), c.target);
        }
    }
}

TEST(ArchiveEntryWriterTest, NeverWritesThroughALinkOrOverAFile) {
    const std::string linkMessage = "심볼릭 링크 경로는 사용할 수 없습니다: ";
    {
        Writing writing;
        // The link is written first; the file below it is then refused at the link, and the
        // message gives the link's full path under the root.
        EXPECT_EQ(writing.write({link(B + "/Contents/Lib", "."), file(B + "/Contents/Lib/x")}),
                  linkMessage + (writing.root / B / "Contents/Lib").string());
        EXPECT_FALSE(fs::exists(writing.root / B / "Contents/x"));
    }
    {
        Writing writing;
        // A file standing where a parent folder is needed fails. The second write reuses the same
        // writer and shows that "a" is still recorded as an entry.
        EXPECT_EQ(writing.write({file(B + "/a"), file(B + "/a/b")}), "압축 항목 경로가 디렉터리가 아닙니다.");
        EXPECT_EQ(writing.write({directory(B + "/a/")}), "중복 압축 항목: " + B + "/a/");
    }
    {
        Writing writing;
        EXPECT_EQ(writing.write({file(B + "/f"), directory(B + "/f/")}), "중복 압축 항목: " + B + "/f/");
    }
    {
        // A link planted at an entry's own path, as a racing process would, is refused too.
        Writing writing;
        fs::create_directories(writing.root / B);
        // The planted link points at the temporary folder outside the root; the final check shows
        // that no "sub" folder appeared there.
        fs::create_symlink(writing.folder.path(), writing.root / B / "planted");
        EXPECT_EQ(writing.write({file(B + "/planted")}), linkMessage + (writing.root / B / "planted").string());
        EXPECT_EQ(writing.write({directory(B + "/planted/sub")}), linkMessage + (writing.root / B / "planted").string());
        EXPECT_FALSE(fs::exists(writing.folder / "sub"));
    }
    {
        // "par -> cur/.." passes the walk of its own target, but with "cur -> ." it names the root.
        Writing writing;
        engine::Cancellation cancellation;
        // Each link passes the walk of its own target, so writing succeeds. The escape is reported
        // only by finishDirectories, after every link is in place.
        EXPECT_EQ(writing.write({link(B + "/cur", "."), link(B + "/par", "cur/.."), link(B + "/ok", "cur/x")}), "ok");
        EXPECT_EQ(outcome([&] { writing.writer->finishDirectories(cancellation); }), "번들 외부를 가리키는 심볼릭 링크");
    }
}

TEST(ArchiveEntryWriterTest, AppliesModesAndTimesWithDirectoriesLast) {
    Writing writing;
    const time_t parentTime = 1600000000;
    const time_t childTime = 1650000000;
    // B gets 0755, "ro" gets 0555, one file has the setuid bit, one file has no mode, and a link
    // points at that file.
    ASSERT_EQ(writing.write({directory(B + "/", 0755, parentTime), directory(B + "/ro/", 0555, childTime),
                             file(B + "/ro/setuid", "x", 04755), file(B + "/ro/plain", "hello world", std::nullopt),
                             link(B + "/ro/link", "plain")}),
              "ok");
    // Until the end, directories stay 0700 so that entries below them can be written.
    EXPECT_EQ(modeOf(writing.root / B / "ro"), 0700u);
    // The setuid bit of 04755 is dropped, and the file without a mode also ends up at 0755.
    EXPECT_EQ(modeOf(writing.root / B / "ro/setuid"), 0755u);
    EXPECT_EQ(modeOf(writing.root / B / "ro/plain"), 0755u);
    EXPECT_EQ(testsupport::readFile(writing.root / B / "ro/plain"), "hello world");
    struct stat status {};
    ASSERT_EQ(::lstat((writing.root / B / "ro/plain").c_str(), &status), 0);
    // Files take their time as they are written, here the factory's 1700000000 seconds.
    EXPECT_EQ(status.st_mtim.tv_sec, 1700000000);

    engine::Cancellation cancellation;
    // Only now does "ro" become 0555; had that mode been set earlier, the files inside it could
    // not have been created.
    writing.writer->finishDirectories(cancellation);
    EXPECT_EQ(modeOf(writing.root / B / "ro"), 0555u);
    EXPECT_EQ(modeOf(writing.root / B), 0755u);
    ASSERT_EQ(::lstat((writing.root / B).c_str(), &status), 0);
    // The parent's time survives its child's change, which came first.
    EXPECT_EQ(status.st_mtim.tv_sec, parentTime);
    ASSERT_EQ(::lstat((writing.root / B / "ro").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, childTime);
}

TEST(ArchiveEntryWriterTest, ParentsMadeOnTheWayKeep0700) {
    Writing writing;
    ASSERT_EQ(writing.write({file(B + "/Contents/MacOS/x")}), "ok");
    engine::Cancellation cancellation;
    writing.writer->finishDirectories(cancellation);
    // Folders that no entry named keep 0700 even after finishDirectories, since no mode is
    // recorded for them.
    EXPECT_EQ(modeOf(writing.root / B), 0700u);
    EXPECT_EQ(modeOf(writing.root / B / "Contents/MacOS"), 0700u);
}

TEST(ArchiveEntryWriterTest, CountsDataAgainstTheCapExactly) {
    {
        Writing writing(10);
        // 5 + 5 bytes fill the cap of 10 exactly and pass; an empty file adds 0 bytes and still
        // passes at the cap.
        EXPECT_EQ(writing.write({file(B + "/a", "12345"), file(B + "/b", "67890")}), "ok");
        EXPECT_EQ(writing.writer->writtenBytes(), 10u);
        EXPECT_EQ(writing.write({file(B + "/c", "")}), "ok");
    }
    {
        Writing writing(10);
        // 5 + 6 = 11 exceeds 10, and b is refused before its file exists.
        EXPECT_EQ(writing.write({file(B + "/a", "12345"), file(B + "/b", "678901")}), "압축 해제 크기 제한 초과");
        EXPECT_FALSE(fs::exists(writing.root / B / "b"));
    }
}

TEST(ArchiveEntryWriterTest, RefusesAFileWithoutData) {
    Writing writing;
    TarEntry entry = file(B + "/a");
    // A regular file whose data callback is removed is refused rather than written as an empty
    // file.
    entry.data.reset();
    EXPECT_EQ(writing.write({entry}), "압축 파일 데이터 누락");
}

TEST(ArchiveEntryWriterTest, StopsApplyingDirectoryAttributesWhenCancelled) {
    Writing writing;
    ASSERT_EQ(writing.write({directory(B + "/", 0555), directory(B + "/a/", 0500)}), "ok");
    engine::Cancellation cancellation;
    // With the cancellation set before the call, no mode is applied: both folders stay at 0700
    // rather than becoming 0555 and 0500.
    cancellation.cancel();
    EXPECT_EQ(outcome([&] { writing.writer->finishDirectories(cancellation); }), "CancellationError");
    EXPECT_EQ(modeOf(writing.root / B / "a"), 0700u);
    EXPECT_EQ(modeOf(writing.root / B), 0700u);
}
