/*
 * Tests InstallationLock: constructing one opens or creates the lock file and takes it without
 * waiting, and throws InstallerFailure when another holder has it or when the path cannot be
 * opened. The file stays in place, empty, after the lock is released. Forked children stand in for
 * other installer processes, some of them running as an ordinary user.
 */
#include "install-engine/installation_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "install-engine/installer_failure.h"
#include "tests/support/forked_child.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallationLock;
using testsupport::ChildUser;
using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::runInChild;
using testsupport::writeFile;

namespace {

// The refusal text when the lock is held by someone else.
const std::string busy = "다른 설치기가 실행 중입니다.";

// Takes the lock at `path` and reports "locked", or the failure's message.
std::string tryLock(const fs::path& path) {
    // The lock ends with the try block, so each call leaves the file unlocked again.
    try {
        InstallationLock lock(path);
        return "locked";
    } catch (const engine::InstallerFailure& failure) {
        return failure.message();
    }
}

// The expected text for a path that cannot be opened; errnoPart reads like "errno 13: Permission
// denied".
std::string cannotOpen(const fs::path& path, const std::string& errnoPart) {
    return "설치 잠금 파일을 열 수 없습니다: " + path.string() + " (" + errnoPart + ")";
}

// lstat describes a link itself, not its target; on failure the test records it and gets a zeroed
// stat.
struct stat statOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once.
mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

TEST(InstallationLockTest, CreatesAnEmptyPrivateFileThatOutlivesTheLock) {
    TemporaryFolder folder;
    fs::path path = folder / ".quillmere-installer.lock";
    {
        InstallationLock lock(path);
        struct stat status = statOf(path);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // The file is created with 0600 as filtered by the process's umask.
        EXPECT_EQ(status.st_mode & 07777, 0600 & ~currentUmask());
    }
    // Nothing is written into the file, not while locked nor when taken again.
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(tryLock(path), "locked") << "a later attempt locks the same file again";
    EXPECT_EQ(readFile(path), "");
}

TEST(InstallationLockTest, AnotherHolderIsRefusedAtOnceAndTheFirstKeepsTheLock) {
    TemporaryFolder folder;
    fs::path path = folder / ".quillmere-installer.lock";
    // Held in an optional so the first lock can be released partway through the test.
    std::optional<InstallationLock> first(std::in_place, path);

    // A second installer process does not wait: a blocking lock would run into the child's alarm.
    EXPECT_EQ(runInChild([&] { return tryLock(path); }), busy);
    // A second lock in the holder's own process is refused as well, not granted again.
    EXPECT_EQ(tryLock(path), busy) << "a second attempt in the same process";
    EXPECT_EQ(runInChild([&] { return tryLock(path); }), busy) << "the refusals left the first holder alone";

    // Releasing the first lock lets another process take it at once.
    first.reset();
    EXPECT_EQ(runInChild([&] { return tryLock(path); }), "locked");
}

TEST(InstallationLockTest, RefusesWhatCannotBeOpenedWithTheErrnoAndTouchesNothing) {
    TemporaryFolder folder;
    writeFile(folder / "target", "someone's data");
    fs::permissions(folder / "target", fs::perms(0644));
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_symlink(folder / "absent", folder / "dangling");
    fs::create_directory(folder / "directory");

    struct Case {
        fs::path path;
        std::string errnoPart;
    };
    // Both links give ELOOP, so the final link is never followed; a missing parent folder gives
    // ENOENT and is not created.
    const std::vector<Case> cases = {
        {folder / "link", "errno 40: Too many levels of symbolic links"},
        {folder / "dangling", "errno 40: Too many levels of symbolic links"},
        {folder / "directory", "errno 21: Is a directory"},
        {folder / "missing-folder/.quillmere-installer.lock", "errno 2: No such file or directory"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(tryLock(row.path), cannotOpen(row.path, row.errnoPart)) << row.path;
    }
    // The refused attempts leave the link's target unchanged in content and mode.
    EXPECT_EQ(readFile(folder / "target"), "someone's data");
    EXPECT_EQ(statOf(folder / "target").st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(folder / "absent")) << "the dangling link's target was created";
    EXPECT_FALSE(fs::exists(folder / "missing-folder"));
}

// The repair gives 0600 back to a lock file of the user's own that lost its permissions, and only
// to such a file: not to another user's, nor to one with a second link. Run as an ordinary user,
// since root opens any file whatever its mode.
TEST(InstallationLockTest, RepairsOnlyTheUsersOwnSingleLinkedLockFile) {
    // Repaired files get 0600 in place; refused ones keep their mode and fail with EACCES.
    struct Case {
        const char* situation;
        mode_t mode;
        bool secondLink;
        bool othersFile;
        bool repaired;
    };
    const std::vector<Case> cases = {
        {"own file, read-only", 0400, false, false, true},
        {"own file, no permissions", 0000, false, false, true},
        {"own file, write-only", 0200, false, false, true},
        {"own file with a second link", 0400, true, false, false},
        {"another user's file", 0400, false, true, false},
    };
    std::vector<std::string> skipped;
    for (const Case& row : cases) {
        // Giving a file to another user needs root, so without it that case is skipped and the
        // rest still run.
        if (row.othersFile && !testsupport::runningAsRoot()) {
            skipped.push_back(row.situation);
            continue;
        }
        TemporaryFolder folder;
        testsupport::giveToUnprivilegedUser(folder.path());
        fs::path path = folder / ".quillmere-installer.lock";
        // Created by the test process, so it stays that user's file unless handed over just below.
        writeFile(path, "");
        if (!row.othersFile) {
            testsupport::giveToUnprivilegedUser(path);
        }
        if (row.secondLink) {
            fs::create_hard_link(path, folder / "second-link");
        }
        ::chmod(path.c_str(), row.mode);
        struct stat before = statOf(path);

        std::string outcome = runInChild([&] { return tryLock(path); }, ChildUser::unprivileged);

        struct stat after = statOf(path);
        // Same inode and link count show the repair changed the file's mode rather than replacing
        // the file.
        EXPECT_EQ(after.st_ino, before.st_ino) << row.situation << ": the file was replaced";
        EXPECT_EQ(after.st_nlink, before.st_nlink) << row.situation;
        if (row.repaired) {
            EXPECT_EQ(outcome, "locked") << row.situation;
            EXPECT_EQ(after.st_mode & 07777, 0600u) << row.situation;
        } else {
            // A refused file keeps the mode it had, with no repair attempted.
            EXPECT_EQ(outcome, cannotOpen(path, "errno 13: Permission denied")) << row.situation;
            EXPECT_EQ(after.st_mode & 07777, row.mode) << row.situation;
        }
        EXPECT_EQ(readFile(path), "") << row.situation;
    }
    // The skip is reported only after all other cases ran, naming the first skipped one.
    if (!skipped.empty()) {
        GTEST_SKIP() << "not run without root, which alone can give a file to another user: " << skipped.front();
    }
}
