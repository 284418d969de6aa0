#include "install-engine/file_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "install-engine/installer_failure.h"
#include "tests/support/failure_message.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallerFailure;
using testsupport::failureMessage;
using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

TEST(FileStateTest, ExistsSeesEveryEntryWithoutFollowingLinks) {
    TemporaryFolder folder;
    fs::create_symlink(folder / "missing", folder / "dangling");
    writeFile(folder / "file", "x");
    EXPECT_TRUE(engine::FileState::exists(folder / "dangling"));
    EXPECT_TRUE(engine::FileState::exists(folder / "file"));
    EXPECT_FALSE(engine::FileState::exists(folder / "missing"));
}

TEST(FileStateTest, RejectLinkRefusesLinksAndAcceptsEverythingElse) {
    TemporaryFolder folder;
    fs::create_directory(folder / "dir");
    fs::create_directory_symlink(folder / "dir", folder / "link");
    EXPECT_NO_THROW(engine::FileState::rejectLink(folder / "missing"));
    EXPECT_NO_THROW(engine::FileState::rejectLink(folder / "dir"));
    EXPECT_EQ(failureMessage([&] { engine::FileState::rejectLink(folder / "link"); }),
              "심볼릭 링크 경로는 사용할 수 없습니다: " + (folder / "link").string());
}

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

    EXPECT_EQ(failureMessage([&] { engine::FileState::rename(folder / "gone", folder / "target"); }),
              std::string("파일 이동 실패: gone → target: ") + std::strerror(ENOENT));
}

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
    engine::FileState::remove(folder.path().string() + "/source/");
    EXPECT_FALSE(fs::exists(folder / "source"));
}
