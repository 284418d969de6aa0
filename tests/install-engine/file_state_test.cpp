/*
 * Tests engine::FileState, whose helpers check, remove and rename entries without following
 * symbolic links. exists and rejectLink look at the entry itself. remove deletes whole trees and
 * rename moves without replacing; both refuse a link at any path they are given, with the same
 * message rejectLink gives. Failures arrive either as InstallerFailure messages or, for other
 * system errors, as std::system_error. Several tests run removal as an unprivileged user in a
 * forked child to show how folder modes and ownership are handled.
 */
#include "install-engine/file_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "install-engine/installer_failure.h"
#include "tests/support/failure_message.h"
#include "tests/support/forked_child.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallerFailure;
using testsupport::ChildUser;
using testsupport::failureMessage;
using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

// A dangling link counts as existing because the link itself is examined, not its missing target.
TEST(FileStateTest, ExistsSeesEveryEntryWithoutFollowingLinks) {
    TemporaryFolder folder;
    fs::create_symlink(folder / "missing", folder / "dangling");
    writeFile(folder / "file", "x");
    EXPECT_TRUE(engine::FileState::exists(folder / "dangling"));
    EXPECT_TRUE(engine::FileState::exists(folder / "file"));
    EXPECT_FALSE(engine::FileState::exists(folder / "missing"));
}

// A missing path is accepted, since rejectLink only objects to a link that is actually there.
TEST(FileStateTest, RejectLinkRefusesLinksAndAcceptsEverythingElse) {
    TemporaryFolder folder;
    fs::create_directory(folder / "dir");
    fs::create_directory_symlink(folder / "dir", folder / "link");
    EXPECT_NO_THROW(engine::FileState::rejectLink(folder / "missing"));
    EXPECT_NO_THROW(engine::FileState::rejectLink(folder / "dir"));
    EXPECT_EQ(failureMessage([&] { engine::FileState::rejectLink(folder / "link"); }),
              "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "link").string());
}

// lstat of a path below a regular file fails with ENOTDIR. That is thrown as a system_error in the
// generic category whose text is just strerror, not as an InstallerFailure.
TEST(FileStateTest, RejectLinkPassesOtherLstatFailuresOnAsPosixErrors) {
    TemporaryFolder folder;
    writeFile(folder / "file", "x");
    try {
        engine::FileState::rejectLink(folder / "file" / "below");
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOTDIR, std::generic_category()));
        EXPECT_STREQ(error.what(), std::strerror(ENOTDIR));
    }
}

// The link inside the tree is removed without being followed, so outside keeps its content. A
// missing path is no error. A link given as the top path is refused and stays in place.
TEST(FileStateTest, RemoveDeletesTreesIgnoresMissingAndRefusesLinks) {
    TemporaryFolder folder;
    fs::create_directories(folder / "tree/a/b");
    writeFile(folder / "tree/a/b/file", "x");
    fs::create_symlink(folder / "outside", folder / "tree/a/link");
    writeFile(folder / "outside", "keep");
    fs::create_symlink(folder / "outside", folder / "toplink");

    engine::FileState::remove(folder / "tree");
    EXPECT_FALSE(fs::exists(folder / "tree"));
    EXPECT_EQ(readFile(folder / "outside"), "keep");

    EXPECT_NO_THROW(engine::FileState::remove(folder / "missing"));

    EXPECT_EQ(failureMessage([&] { engine::FileState::remove(folder / "toplink"); }),
              "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "toplink").string());
    EXPECT_TRUE(fs::is_symlink(folder / "toplink"));
    EXPECT_EQ(readFile(folder / "outside"), "keep");
}

// The destination is an existing empty folder, which a plain rename(2) would replace. Here it
// fails with EEXIST and both folders stay. The message names only the final components of the two
// paths.
TEST(FileStateTest, RenameMovesButNeverReplaces) {
    TemporaryFolder folder;
    fs::create_directory(folder / "Pendrel.app");
    writeFile(folder / "Pendrel.app/marker", "new");
    fs::create_directory(folder / ".Pendrel.staging");

    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder / "Pendrel.app", folder / ".Pendrel.staging"); }),
              std::string("파일 이동 실패: Pendrel.app → .Pendrel.staging: ") + std::strerror(EEXIST));
    EXPECT_EQ(readFile(folder / "Pendrel.app/marker"), "new");
    EXPECT_TRUE(fs::is_empty(folder / ".Pendrel.staging"));

    fs::remove(folder / ".Pendrel.staging");
    engine::FileState::rename(folder / "Pendrel.app", folder / ".Pendrel.staging");
    EXPECT_EQ(readFile(folder / ".Pendrel.staging/marker"), "new");
    EXPECT_FALSE(fs::exists(folder / "Pendrel.app"));

    // A missing source gives ENOENT in the same message form.
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder / "gone", folder / "target"); }),
              std::string("파일 이동 실패: gone → target: ") + std::strerror(ENOENT));
}

// A link is refused as source or as destination, and the message names the link's full path; the
// source stays where it was.
TEST(FileStateTest, RenameRefusesALinkAtEitherEnd) {
    TemporaryFolder folder;
    fs::create_directory(folder / "source");
    fs::create_symlink(folder / "nowhere", folder / "link");
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder / "source", folder / "link"); }),
              "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "link").string());
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder / "link", folder / "target"); }),
              "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "link").string());
    EXPECT_TRUE(fs::is_directory(folder / "source"));
    EXPECT_FALSE(fs::exists(folder / "target"));
}

// A trailing "/" makes the system resolve a link to its target; the operations must still see the
// link itself, refuse it by its own path and leave what it points to alone.
TEST(FileStateTest, ATrailingSlashDoesNotLeadThroughALink) {
    TemporaryFolder folder;
    fs::create_directory(folder / "target");
    writeFile(folder / "target/file", "keep");
    fs::create_directory_symlink(folder / "target", folder / "link");
    fs::create_directory(folder / "source");
    const std::string linkMessage = "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "link").string();
    // Built as a string so the path keeps its trailing slash.
    const fs::path withSlash = folder.path().string() + "/link/";

    EXPECT_EQ(failureMessage([&] { engine::FileState::rejectLink(withSlash); }), linkMessage);
    EXPECT_EQ(failureMessage([&] { engine::FileState::remove(withSlash); }), linkMessage);
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder / "source", withSlash); }), linkMessage);
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(withSlash, folder / "moved"); }), linkMessage);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(readFile(folder / "target/file"), "keep");
    EXPECT_TRUE(fs::is_directory(folder / "source"));
    EXPECT_FALSE(fs::exists(folder / "moved"));

    // Without a link the slash changes nothing, and the names are the entries' own.
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder.path().string() + "/source/", withSlash); }),
              linkMessage);
    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder.path().string() + "/gone/", folder / "to"); }),
              std::string("파일 이동 실패: gone → to: ") + std::strerror(ENOENT));
    // With a trailing slash, remove still deletes the folder itself.
    engine::FileState::remove(folder.path().string() + "/source/");
    EXPECT_FALSE(fs::exists(folder / "source"));
}

namespace {

// What `action` threw: an InstallerFailure's message, "errno N" for a POSIX error, or
// "(no failure)".
std::string refusalOf(const std::function<void()>& action) {
    try {
        action();
        return "(no failure)";
    } catch (const InstallerFailure& failure) {
        return failure.what();
    } catch (const std::system_error& error) {
        return "errno " + std::to_string(error.code().value());
    }
}

// FileState::remove of `path` in a child acting as an ordinary user: "removed", or "threw: " and
// the error's text.
std::string removeAsUser(const fs::path& path) {
    return testsupport::runInChild(
        [&] {
            engine::FileState::remove(path);
            return std::string("removed");
        },
        ChildUser::unprivileged);
}

// The permission bits of the entry itself, in octal ("0555").
std::string modeOf(const fs::path& path) {
    // symlink_status reports the entry's own mode; for the folders checked here that is the
    // folder's mode.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(fs::symlink_status(path).permissions()));
    return text;
}

}  // namespace

// "link/." and "link/.." are resolved through the link, so lstat sees the target and a removal
// would empty it. Such paths are refused, whatever lies there, and nothing is touched.
TEST(FileStateTest, APathEndingInDotOrDotDotIsRefusedAndNothingIsTouched) {
    TemporaryFolder folder;
    fs::create_directories(folder / "target/inner");
    writeFile(folder / "target/file", "keep");
    fs::create_directory_symlink(folder / "target", folder / "link");
    fs::create_directory(folder / "source");
    const std::string linkRefused = "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "link").string();
    // Paths ending in . or .. that involve no link are refused with EINVAL as a system_error,
    // which refusalOf reports as "errno N".
    const std::string invalid = "errno " + std::to_string(EINVAL);
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"link/.", linkRefused},  {"link/./", linkRefused},  {"link/..", linkRefused}, {"link/./.", linkRefused},
        {"target/.", invalid},    {"target/inner/..", invalid}, {"target/..", invalid},
    };
    // Each path goes through all four operations: rejectLink, remove, and rename with the path at
    // either end.
    for (const auto& test : cases) {
        const fs::path path = folder.path().string() + "/" + test.path;
        EXPECT_EQ(refusalOf([&] { engine::FileState::rejectLink(path); }), test.expected) << test.path;
        EXPECT_EQ(refusalOf([&] { engine::FileState::remove(path); }), test.expected) << test.path;
        EXPECT_EQ(refusalOf([&] { engine::FileState::rename(path, folder / "moved"); }), test.expected) << test.path;
        EXPECT_EQ(refusalOf([&] { engine::FileState::rename(folder / "source", path); }), test.expected) << test.path;
    }
    EXPECT_EQ(readFile(folder / "target/file"), "keep");
    EXPECT_TRUE(fs::is_directory(folder / "target/inner"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::is_directory(folder / "source"));
    EXPECT_FALSE(fs::exists(folder / "moved"));
}

// An ordinary user removes trees of their own whatever the modes of the folders in them, without
// ever following a link: a link inside a read-only folder goes, and the read-only folder it points
// to keeps its mode and its contents.
TEST(FileStateTest, RemoveEmptiesTheUsersFoldersOfAnyModeWithoutFollowingLinks) {
    // modes is applied innermost first below, so an outer folder loses its permissions only after
    // the folders beneath it have been set.
    const struct {
        const char* name;
        // Outer folders first.
        std::vector<std::pair<std::string, fs::perms>> modes;
    } cases[] = {
        {"read-only folder inside", {{"tree/a", fs::perms(0555)}}},
        {"folder without any permission inside", {{"tree/a", fs::perms(0000)}}},
        {"folder without search permission inside", {{"tree/a", fs::perms(0600)}}},
        {"write-only folder inside", {{"tree/a", fs::perms(0300)}}},
        {"read-only top", {{"tree", fs::perms(0555)}}},
        {"top without any permission", {{"tree", fs::perms(0000)}}},
        {"nested", {{"tree", fs::perms(0555)}, {"tree/a", fs::perms(0000)}, {"tree/a/b", fs::perms(0500)}}},
    };
    for (const auto& test : cases) {
        TemporaryFolder folder;
        fs::create_directories(folder / "tree/a/b");
        writeFile(folder / "tree/a/b/file", "x");
        fs::create_directories(folder / "outside/kept");
        writeFile(folder / "outside/file", "keep");
        fs::create_directory_symlink(folder / "outside", folder / "tree/a/link");
        fs::create_symlink(folder / "outside/file", folder / "tree/a/filelink");
        // The tree goes to the unprivileged user, who removes it in a child. outside is made
        // read-only so that any removal followed through either link would fail and show up.
        testsupport::giveTreeToUnprivilegedUser(folder.path());
        fs::permissions(folder / "outside", fs::perms(0555));
        for (auto it = test.modes.rbegin(); it != test.modes.rend(); ++it) {
            fs::permissions(folder / it->first, it->second);
        }

        EXPECT_EQ(removeAsUser(folder / "tree"), "removed") << test.name;

        // Checked with symlink_status so a leftover dangling link named tree would still count as
        // present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "tree"))) << test.name;
        EXPECT_EQ(modeOf(folder / "outside"), "0555") << test.name;
        EXPECT_EQ(readFile(folder / "outside/file"), "keep") << test.name;
        EXPECT_TRUE(fs::is_directory(folder / "outside/kept")) << test.name;
    }
}

// A folder of another user's inside the tree keeps its mode and its entries: the removal fails
// with the error a plain recursive removal gives, and the link in that folder still points where
// it pointed, at a target left untouched.
TEST(FileStateTest, RemoveFailsAsBeforeOnAFolderOfAnotherUser) {
    if (!testsupport::runningAsRoot()) {
        GTEST_SKIP() << "only root can make a folder of another user";
    }
    TemporaryFolder folder;
    fs::create_directories(folder / "tree/foreign");
    fs::create_directories(folder / "outside");
    writeFile(folder / "outside/file", "keep");
    fs::create_directory_symlink(folder / "outside", folder / "tree/foreign/link");
    // Only the top folder, tree and outside go to the user; tree/foreign stays with root at 0555,
    // so the user cannot delete the link inside it.
    testsupport::giveToUnprivilegedUser(folder.path());
    testsupport::giveToUnprivilegedUser(folder / "tree");
    testsupport::giveTreeToUnprivilegedUser(folder / "outside");
    fs::permissions(folder / "outside", fs::perms(0555));
    fs::permissions(folder / "tree/foreign", fs::perms(0555));

    // The expected text is the std::filesystem remove_all error, with EACCES, naming both the tree
    // and the link it could not remove.
    const std::string expected = "threw: filesystem error: cannot remove all: " + std::string(std::strerror(EACCES)) +
                                 " [" + (folder / "tree").string() + "] [" +
                                 (folder / "tree/foreign/link").string() + "]";
    EXPECT_EQ(removeAsUser(folder / "tree"), expected);

    // Nothing changed on the way: foreign keeps 0555 and its link, and outside keeps its mode and
    // its file.
    EXPECT_EQ(modeOf(folder / "tree/foreign"), "0555");
    EXPECT_EQ(fs::read_symlink(folder / "tree/foreign/link"), folder / "outside");
    EXPECT_EQ(modeOf(folder / "outside"), "0555");
    EXPECT_EQ(readFile(folder / "outside/file"), "keep");
}
