/*
 * Tests engine::Replacement, which swaps a bundle for a staged sibling while keeping the previous
 * bundle at a backup sibling until commit, and which repairs whatever an interrupted swap left on
 * disk. The fixture builds each Replacement with move, remove, sync-file-system and sync-folder
 * callbacks that run the real primitives. Before running, each callback logs a readable name into
 * `operations`, and it can throw the failure that `failing` assigns to that name, and then the
 * primitive never runs. Each test places bundles with putBundle, calls recover, syncStaging,
 * activate, commit or rollback in a given order, and compares the log, the `warnings` and the
 * folder's `layout` text with expected strings. Looping tests clear the disk and the log between
 * cases because the fixture's folder is shared by every case.
 */
#include "install-engine/replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "install-engine/file_state.h"
#include "install-engine/installer_failure.h"
#include "platform/durable_storage.h"
#include "tests/support/failure_message.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallerFailure;
using engine::Replacement;
using testsupport::failureMessage;
using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Operations = std::vector<std::string>;

// A bundle whose two files both hold `tag`, so that its content tells which bundle it is.
void putBundle(const fs::path& path, const std::string& tag) {
    // create_directories makes both Contents and Contents/MacOS, so both writes below succeed on a
    // path that does not exist yet.
    fs::create_directories(path / "Contents/MacOS");
    writeFile(path / "Contents/MacOS/Pendrel", tag);
    writeFile(path / "Contents/Info.plist", tag);
}

// A bundle copy that stopped half-way.
void putPartialBundle(const fs::path& path) {
    // Only the folders exist and neither file does, so describe reports such an entry as
    // "partial".
    fs::create_directories(path / "Contents/MacOS");
}

// Gives the word layout prints for one entry. It returns "link" for any symlink, checked first so
// that a link to a complete bundle is not followed. It returns "partial" when either file is
// missing or the two differ. Otherwise it returns the tag both files share, so a bundle made by
// putBundle(p, "new") gives "new".
std::string describe(const fs::path& entry) {
    if (fs::is_symlink(entry)) {
        return "link";
    }
    const fs::path executable = entry / "Contents/MacOS/Pendrel";
    const fs::path plist = entry / "Contents/Info.plist";
    // Because putBundle writes the same tag into both files, unequal contents mark a copy that
    // stopped between its two writes.
    if (!fs::is_regular_file(executable) || !fs::is_regular_file(plist) ||
        readFile(executable) != readFile(plist)) {
        return "partial";
    }
    return readFile(plist);
}

// What the folder holds, one "name=content" per entry in name order.
std::string layout(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path().filename().string() + "=" + describe(entry.path()));
    }
    // Directory iteration order is unspecified, so sorting makes the text comparable. Dot names
    // sort before uppercase ones, which gives ".Pendrel.backup=previous Pendrel.app=new".
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const auto& entry : entries) {
        // A space goes only between entries, so an empty folder gives "".
        text += (text.empty() ? "" : " ") + entry;
    }
    return text;
}

// The system's text for EEXIST. The expected activation failure ends with it when the rename onto
// an existing backup is refused.
std::string fileExists() {
    return std::strerror(EEXIST);
}

// Runs the real primitives, records each call in a readable form ("syncfs folder" for the sync of the
// file system through the folder that holds the bundle, "fsync folder" for the sync of that folder), and fails the
// calls named in `failing` ("move A → B", or "remove A #2" for the second such call only) with the
// given message instead of running them.
class ReplacementTest : public ::testing::Test {
protected:
    // Logged names use only file names, so the log does not depend on the temporary folder. A sync
    // of the fixture's folder prints as "folder", and any other path prints in full. The last
    // callback collects warnings, which the tests expect to stay empty unless cleanup is deferred.
    Replacement make() {
        return Replacement(
            install,
            [this](const fs::path& source, const fs::path& destination) {
                perform("move " + source.filename().string() + " → " + destination.filename().string(),
                        [&] { engine::FileState::rename(source, destination); });
            },
            [this](const fs::path& path) {
                perform("remove " + path.filename().string(), [&] { engine::FileState::remove(path); });
            },
            [this](const fs::path& path) {
                perform("syncfs " + (path == folder.path() ? std::string("folder") : path.string()),
                        [&] { platform::syncFileSystem(path); });
            },
            [this](const fs::path& path) {
                perform("fsync " + (path == folder.path() ? std::string("folder") : path.string()),
                        [&] { platform::syncFolder(path); });
            },
            [this](const std::string& message) { warnings.push_back(message); });
    }

    template <typename Action>
    void perform(const std::string& operation, Action action) {
        // The call is logged before the failure check, so a failed call still appears in
        // `operations` even though its action never ran.
        operations.push_back(operation);
        // The count includes this call. The second "remove .Pendrel.staging" therefore gives 2 and
        // matches the key "remove .Pendrel.staging #2", but not "#1".
        const auto calls = std::count(operations.begin(), operations.end(), operation);
        for (const std::string& key : {operation, operation + " #" + std::to_string(calls)}) {
            if (auto failure = failing.find(key); failure != failing.end()) {
                throw InstallerFailure(failure->second);
            }
        }
        // The real primitive runs only when neither the plain name nor the numbered name is
        // listed.
        action();
    }

    std::string state() const { return layout(folder.path()); }

    // Declared before the paths so that it is built first. The paths below are made from it.
    TemporaryFolder folder;
    // These three paths are the names Replacement is expected to derive, as the first test checks.
    // Tests use them to place bundles directly.
    fs::path install = folder / "Pendrel.app";
    fs::path staging = folder / ".Pendrel.staging";
    fs::path backup = folder / ".Pendrel.backup";
    // Maps an operation name, or "name #n" for its n-th call, to the message that call throws.
    std::map<std::string, std::string> failing;
    Operations operations;
    std::vector<std::string> warnings;
};

}  // namespace

TEST_F(ReplacementTest, SiblingsLieBesideTheBundleWithOnlyTheLastExtensionRemoved) {
    struct Case {
        const char* given;
        const char* install;
        const char* staging;
        const char* backup;
    };
    const Case cases[] = {
        {"Pendrel.app", "Pendrel.app", ".Pendrel.staging", ".Pendrel.backup"},
        {"A.b.app", "A.b.app", ".A.b.staging", ".A.b.backup"},
        {"Kelvane", "Kelvane", ".Kelvane.staging", ".Kelvane.backup"},
        // Held without the separator, so that lstat never follows a link at the bundle's path.
        {"Pendrel.app/", "Pendrel.app", ".Pendrel.staging", ".Pendrel.backup"},
    };
    for (const Case& c : cases) {
        // This constructor takes only the path and a warning callback. It is used here just to
        // read the derived paths.
        Replacement replacement(folder / c.given, [](const std::string&) {});
        EXPECT_EQ(replacement.install(), folder / c.install) << c.given;
        EXPECT_EQ(replacement.staging(), folder / c.staging) << c.given;
        EXPECT_EQ(replacement.backup(), folder / c.backup) << c.given;
    }
    EXPECT_EQ(state(), "") << "construction touches nothing";
}

// Each row gives what lies at install, staging and backup, then the exact operations recover must
// log and the layout it must leave. Where install and backup exist and staging does not, the
// previous bundle is restored by moving install aside to staging first. Where staging also exists,
// the installed bundle is kept and both siblings are removed.
TEST_F(ReplacementTest, RecoverRepairsEveryCombinationAndLeavesNoSibling) {
    // "" = absent. current: the installed bundle, staged: a new one, previous: the one kept at backup.
    struct Case {
        const char* install;
        const char* staging;
        const char* backup;
        Operations operations;
        const char* after;
    };
    const Case cases[] = {
        {"current", "staged", "previous", {"remove .Pendrel.backup", "remove .Pendrel.staging"}, "Pendrel.app=current"},
        {"current", "partial", "", {"remove .Pendrel.staging"}, "Pendrel.app=current"},
        {"current", "", "previous",
         {"move Pendrel.app → .Pendrel.staging", "move .Pendrel.backup → Pendrel.app", "remove .Pendrel.staging"},
         "Pendrel.app=previous"},
        {"current", "", "", {}, "Pendrel.app=current"},
        {"", "staged", "previous", {"move .Pendrel.backup → Pendrel.app", "remove .Pendrel.staging"},
         "Pendrel.app=previous"},
        {"", "partial", "", {"remove .Pendrel.staging"}, ""},
        {"", "", "previous", {"move .Pendrel.backup → Pendrel.app"}, "Pendrel.app=previous"},
        {"", "", "", {}, ""},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.install) + "/" + c.staging + "/" + c.backup;
        // A "partial" tag makes only the folders. An empty tag places nothing at that path.
        for (auto [path, tag] : {std::pair{install, c.install}, {staging, c.staging}, {backup, c.backup}}) {
            if (std::string(tag) == "partial") {
                putPartialBundle(path);
            } else if (*tag != '\0') {
                putBundle(path, tag);
            }
        }
        operations.clear();
        Replacement replacement = make();
        ASSERT_NO_THROW(replacement.recover()) << name;
        EXPECT_EQ(operations, c.operations) << name;
        EXPECT_EQ(state(), c.after) << name;
        EXPECT_FALSE(replacement.needsRecovery()) << name;
        // Only install needs clearing between rows, because every row expects recover to leave no
        // sibling behind.
        fs::remove_all(install);
    }
}

// For each path in turn, that path becomes a directory link while the other two hold bundles that
// recover would otherwise act on. The failure must name the link, log no operation and leave the
// layout as it was.
TEST_F(ReplacementTest, RecoverRefusesALinkAtAnyPathBeforeChangingAnything) {
    putBundle(folder / "elsewhere", "elsewhere");
    for (const fs::path* link : {&install, &staging, &backup}) {
        // Every other path holds what would otherwise be repaired at once.
        for (const fs::path* path : {&install, &staging, &backup}) {
            if (path == link) {
                fs::create_directory_symlink(folder / "elsewhere", *path);
            } else {
                putBundle(*path, path == &install ? "current" : path == &staging ? "staged" : "previous");
            }
        }
        const std::string before = state();
        operations.clear();
        Replacement replacement = make();
        EXPECT_EQ(failureMessage([&] { replacement.recover(); }),
                  "심볼릭 링크 경로는 사용할 수 없습니다: " + link->string());
        EXPECT_EQ(operations, Operations{}) << *link;
        EXPECT_EQ(state(), before) << *link;
        for (const fs::path* path : {&install, &staging, &backup}) {
            fs::remove_all(*path);
        }
    }
    // The link target still holds its own bundle, so recover neither removed nor wrote through the
    // link.
    EXPECT_EQ(describe(folder / "elsewhere"), "elsewhere");
}

TEST_F(ReplacementTest, RecoverPassesOnAnLstatFailureWithNothingChanged) {
    // The bundle's own name fits; its siblings, a few bytes longer, exceed the system's limit.
    install = folder / (std::string(250, 'P') + ".app");
    putBundle(install, "current");
    // This sits under the default backup name, but the siblings here derive from the long install
    // name, so recover must not touch it.
    putBundle(folder / ".Pendrel.backup", "unrelated");
    const std::string before = state();
    Replacement replacement = make();
    try {
        replacement.recover();
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENAMETOOLONG, std::generic_category()));
        EXPECT_STREQ(error.what(), std::strerror(ENAMETOOLONG));
    }
    EXPECT_EQ(operations, Operations{});
    EXPECT_EQ(state(), before);
}

// With install and backup present and no staging, recover moves install to staging and then fails
// to move backup in (e1). It then also fails to move staging back (e2). That leaves new at staging
// and previous at backup, which the second recover resolves to the previous bundle.
TEST_F(ReplacementTest, RecoverThatCannotRestoreJoinsBothCausesAndTheNextRecoverRepairs) {
    putBundle(install, "new");
    putBundle(backup, "previous");
    failing = {{"move .Pendrel.backup → Pendrel.app", "e1"}, {"move .Pendrel.staging → Pendrel.app", "e2"}};
    Replacement replacement = make();
    EXPECT_EQ(failureMessage([&] { replacement.recover(); }), "복구 실패: e1; 현재 앱 복원 실패: e2");
    EXPECT_EQ(state(), ".Pendrel.backup=previous .Pendrel.staging=new");

    failing.clear();
    make().recover();
    EXPECT_EQ(state(), "Pendrel.app=previous");
}

// When only the restore fails, install goes back from staging to its place, and the first error is
// thrown unchanged. The backup is still present, so needsRecovery stays true.
TEST_F(ReplacementTest, RecoverThatPutsTheInstalledBundleBackThrowsTheFirstErrorUnchanged) {
    putBundle(install, "new");
    putBundle(backup, "previous");
    failing = {{"move .Pendrel.backup → Pendrel.app", "e1"}};
    Replacement replacement = make();
    EXPECT_EQ(failureMessage([&] { replacement.recover(); }), "e1");
    EXPECT_EQ(operations, (Operations{"move Pendrel.app → .Pendrel.staging", "move .Pendrel.backup → Pendrel.app",
                                      "move .Pendrel.staging → Pendrel.app"}));
    EXPECT_EQ(state(), ".Pendrel.backup=previous Pendrel.app=new");
    EXPECT_TRUE(replacement.needsRecovery());
}

TEST_F(ReplacementTest, SwapKeepsThePreviousBundleUntilCommitAndDiscardsItThen) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    Replacement replacement = make();
    // A recover before activate removes the leftover staging, so the test places the staged bundle
    // again before activating.
    replacement.recover();
    EXPECT_EQ(state(), "Pendrel.app=previous") << "a staging left before activation is discarded";

    putBundle(staging, "new");
    replacement.activate();
    // After activation the previous bundle waits at backup, and needsRecovery reports that until
    // commit.
    EXPECT_EQ(state(), ".Pendrel.backup=previous Pendrel.app=new");
    EXPECT_TRUE(replacement.needsRecovery());
    replacement.commit();
    EXPECT_EQ(state(), "Pendrel.app=new");
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_FALSE(replacement.needsRecovery());
}

TEST_F(ReplacementTest, FirstInstallationHasNoBackupRemovesNothingAndNeverWarns) {
    putBundle(staging, "new");
    Replacement committed = make();
    committed.activate();
    EXPECT_EQ(state(), "Pendrel.app=new");
    committed.commit();
    // With nothing at install, activate skips the move to backup. Commit still logs a remove of
    // staging.
    EXPECT_EQ(operations, (Operations{"syncfs folder", "move .Pendrel.staging → Pendrel.app", "fsync folder",
                                      "remove .Pendrel.staging"}));
    EXPECT_EQ(state(), "Pendrel.app=new");
    EXPECT_EQ(warnings, std::vector<std::string>{});

    fs::remove_all(install);
    putBundle(staging, "new");
    Replacement rolledBack = make();
    rolledBack.activate();
    // Rolling back a first installation removes the new bundle and leaves the folder empty.
    rolledBack.rollback();
    EXPECT_EQ(state(), "");
}

TEST_F(ReplacementTest, ActivateWithALeftoverBackupFailsWithTheRenameErrorAndMovesNothing) {
    putBundle(install, "current");
    putBundle(staging, "new");
    putBundle(backup, "leftover");
    Replacement replacement = make();
    // The first rename, from install onto the leftover backup, is refused with EEXIST, so nothing
    // moves. The Replacement then counts as finished and refuses commit.
    EXPECT_EQ(failureMessage([&] { replacement.activate(); }),
              "파일 이동 실패: Pendrel.app → .Pendrel.backup: " + fileExists());
    EXPECT_EQ(state(), ".Pendrel.backup=leftover .Pendrel.staging=new Pendrel.app=current");
    EXPECT_EQ(failureMessage([&] { replacement.commit(); }), "종료된 설치 작업입니다.") << "stays new";
}

TEST_F(ReplacementTest, ActivateThatCannotMoveTheNewBundleInPutsThePreviousBack) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    failing = {{"move .Pendrel.staging → Pendrel.app", "e1"}};
    Replacement replacement = make();
    // After the second move fails, the previous bundle is moved back from backup, and the original
    // error is rethrown.
    EXPECT_EQ(failureMessage([&] { replacement.activate(); }), "e1");
    EXPECT_EQ(state(), ".Pendrel.staging=new Pendrel.app=previous");
    EXPECT_EQ(failureMessage([&] { replacement.commit(); }), "종료된 설치 작업입니다.");
}

TEST_F(ReplacementTest, ActivateThatCannotPutThePreviousBackJoinsBothCausesAndRecoverRestoresIt) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    failing = {{"move .Pendrel.staging → Pendrel.app", "e1"}, {"move .Pendrel.backup → Pendrel.app", "e2"}};
    Replacement replacement = make();
    // Both causes are joined in one message. Previous is left at backup and new at staging, and
    // the next recover restores previous.
    EXPECT_EQ(failureMessage([&] { replacement.activate(); }), "설치 실패: e1; backup 복원 실패: e2");
    EXPECT_EQ(state(), ".Pendrel.backup=previous .Pendrel.staging=new");

    failing.clear();
    make().recover();
    EXPECT_EQ(state(), "Pendrel.app=previous");
}

TEST_F(ReplacementTest, CommitThatCannotRemoveThePreviousBundleWarnsAndSucceeds) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    failing = {{"remove .Pendrel.staging", "busy"}};
    Replacement replacement = make();
    replacement.activate();
    // Once the rename from backup to staging has succeeded, a failed remove only warns. The
    // previous bundle stays at staging, and rollback no longer acts.
    EXPECT_NO_THROW(replacement.commit());
    EXPECT_EQ(warnings, std::vector<std::string>{"이전 앱 정리 지연: busy"});
    EXPECT_EQ(state(), ".Pendrel.staging=previous Pendrel.app=new");
    replacement.rollback();
    EXPECT_EQ(state(), ".Pendrel.staging=previous Pendrel.app=new") << "a committed swap is not rolled back";

    failing.clear();
    make().recover();
    EXPECT_EQ(state(), "Pendrel.app=new");
}

TEST_F(ReplacementTest, CommitThatCannotSetThePreviousBundleAsideCanStillBeRolledBack) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    // This is the commit's own rename, so the swap is not yet committed and rollback can still
    // move the previous bundle back.
    failing = {{"move .Pendrel.backup → .Pendrel.staging", "e1"}};
    Replacement replacement = make();
    replacement.activate();
    EXPECT_EQ(failureMessage([&] { replacement.commit(); }), "e1");
    EXPECT_EQ(state(), ".Pendrel.backup=previous Pendrel.app=new");
    replacement.rollback();
    EXPECT_EQ(state(), "Pendrel.app=previous");
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

TEST_F(ReplacementTest, SwapPutsTheNewBundleAndEachRenameOnDiskBeforeThePreviousBundleIsGivenUp) {
    // The staged tree before anything moves, once, whether syncStaging() or activate() syncs it;
    // the folder after the activation's renames, before the commit's rename makes the previous
    // bundle disposable; and again before it is removed.
    struct Case {
        const char* name;
        bool previous;
        bool syncedFirst;  // syncStaging() before activate()
        Operations operations;
    };
    // Order: sync the file system before any move, fsync the folder after the activation's
    // renames, rename backup to staging, fsync again, then remove. A first installation has no
    // backup renames and only one fsync.
    const Operations replacementOperations = {
        "syncfs folder", "move Pendrel.app → .Pendrel.backup", "move .Pendrel.staging → Pendrel.app", "fsync folder",
        "move .Pendrel.backup → .Pendrel.staging", "fsync folder", "remove .Pendrel.staging"};
    const Operations firstInstallationOperations = {"syncfs folder", "move .Pendrel.staging → Pendrel.app",
                                                    "fsync folder", "remove .Pendrel.staging"};
    const Case cases[] = {
        {"replacement", true, false, replacementOperations},
        {"replacement synced first", true, true, replacementOperations},
        {"first installation", false, false, firstInstallationOperations},
        {"first installation synced first", false, true, firstInstallationOperations},
    };
    for (const Case& c : cases) {
        fs::remove_all(install);
        if (c.previous) {
            putBundle(install, "previous");
        }
        putBundle(staging, "new");
        operations.clear();
        Replacement replacement = make();
        if (c.syncedFirst) {
            // syncStaging does the one "syncfs folder" itself, and activate then does not repeat
            // it, since both orders give the same full log.
            replacement.syncStaging();
            EXPECT_EQ(operations, Operations{"syncfs folder"}) << c.name;
        }
        replacement.activate();
        replacement.commit();
        EXPECT_EQ(operations, c.operations) << c.name;
        EXPECT_EQ(state(), "Pendrel.app=new") << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{}) << c.name;
    }
}

TEST_F(ReplacementTest, FailedSyncNeverLosesThePreviousBundle) {
    // Each failing sync, for a replacement and a first installation, followed by what the callers
    // do: activate() only after a successful syncStaging() where they call it, commit() only after
    // a successful activate(), rollback() when commit() throws, and the next attempt's recover().
    struct Case {
        bool previous;
        bool syncedFirst;  // syncStaging() before activate()
        const char* failing;
        const char* activateError;  // of syncStaging() or activate()
        const char* commitError;
        const char* afterCommit;  // the disk once activate() and commit() returned or threw
        std::vector<std::string> warnings;
        const char* afterRecovery;  // after rollback() and the next recover()
    };
    const char* const none = "(no failure)";
    const Case cases[] = {
        // Nothing has moved yet: the staged bundle waits where it is.
        {true, false, "syncfs folder", "e", none, ".Pendrel.staging=new Pendrel.app=previous", {},
         "Pendrel.app=previous"},
        {false, false, "syncfs folder", "e", none, ".Pendrel.staging=new", {}, ""},
        {true, true, "syncfs folder", "e", none, ".Pendrel.staging=new Pendrel.app=previous", {},
         "Pendrel.app=previous"},
        {false, true, "syncfs folder", "e", none, ".Pendrel.staging=new", {}, ""},
        // The commit fails before its rename, with the previous bundle still at backup.
        {true, false, "fsync folder #1", none, "e", ".Pendrel.backup=previous Pendrel.app=new", {},
         "Pendrel.app=previous"},
        {false, false, "fsync folder #1", none, "e", "Pendrel.app=new", {}, ""},
        // The commit's rename happened: the swap is committed, but the previous bundle is kept
        // until a later recover().
        {true, false, "fsync folder #2", none, none, ".Pendrel.staging=previous Pendrel.app=new",
         {"이전 앱 정리 지연: e"}, "Pendrel.app=new"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.failing) + (c.previous ? " (replacement" : " (first installation") +
                                 (c.syncedFirst ? ", synced first)" : ")");
        for (const fs::path& path : {install, staging, backup}) {
            fs::remove_all(path);
        }
        if (c.previous) {
            putBundle(install, "previous");
        }
        putBundle(staging, "new");
        // "fsync folder #1" is activation's folder sync and "#2" the commit's second one. Each row
        // fails exactly one call with the message "e".
        failing = {{c.failing, "e"}};
        operations.clear();
        warnings.clear();
        Replacement replacement = make();
        const std::string activateError = failureMessage([&] {
            if (c.syncedFirst) {
                replacement.syncStaging();
            }
            replacement.activate();
        });
        EXPECT_EQ(activateError, c.activateError) << name;
        std::string commitError = none;
        // As the callers do, commit runs only after activate succeeded.
        if (activateError == none) {
            commitError = failureMessage([&] { replacement.commit(); });
        }
        EXPECT_EQ(commitError, c.commitError) << name;
        EXPECT_EQ(state(), c.afterCommit) << name;
        EXPECT_EQ(warnings, c.warnings) << name;

        failing.clear();
        // Rollback runs only when commit threw. The log is not cleared, so the recover that
        // follows uses a new Replacement.
        if (commitError != none) {
            replacement.rollback();
        }
        make().recover();
        EXPECT_EQ(state(), c.afterRecovery) << name;
    }
}

TEST_F(ReplacementTest, ActivateSyncsAgainAfterAFailedSyncOfTheStagedTree) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    failing = {{"syncfs folder #1", "e"}};
    Replacement replacement = make();
    // A failed syncStaging does not count as synced, so activate syncs again, and the log shows
    // two "syncfs folder".
    EXPECT_EQ(failureMessage([&] { replacement.syncStaging(); }), "e");
    EXPECT_EQ(state(), ".Pendrel.staging=new Pendrel.app=previous");

    replacement.activate();
    EXPECT_EQ(operations, (Operations{"syncfs folder", "syncfs folder", "move Pendrel.app → .Pendrel.backup",
                                      "move .Pendrel.staging → Pendrel.app"}));
    EXPECT_EQ(state(), ".Pendrel.backup=previous Pendrel.app=new");
}

TEST_F(ReplacementTest, EachStateAllowsOnlyItsOwnTransitions) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    const std::string fresh = ".Pendrel.staging=new Pendrel.app=previous";
    Replacement replacement = make();

    // Before activate, rollback does nothing and commit gives the finished-state message. Neither
    // logs an operation.
    replacement.rollback();
    EXPECT_EQ(state(), fresh) << "rollback before activate";
    EXPECT_EQ(failureMessage([&] { replacement.commit(); }), "종료된 설치 작업입니다.");
    EXPECT_EQ(state(), fresh) << "commit before activate";
    EXPECT_EQ(operations, Operations{});

    replacement.activate();
    replacement.commit();
    const std::string committed = "Pendrel.app=new";
    EXPECT_EQ(state(), committed);
    operations.clear();
    // After commit, a second commit gives the same finished-state message and rollback logs
    // nothing.
    EXPECT_EQ(failureMessage([&] { replacement.commit(); }), "종료된 설치 작업입니다.");
    replacement.rollback();
    EXPECT_EQ(operations, Operations{}) << "commit twice, rollback after commit";
    EXPECT_EQ(state(), committed);
}

TEST_F(ReplacementTest, RollbackPutsThePreviousBundleBackAndEndsTheSwap) {
    putBundle(install, "previous");
    putBundle(staging, "new");
    Replacement replacement = make();
    replacement.activate();
    operations.clear();
    replacement.rollback();
    // Any leftover at staging is removed first, so that the new bundle can be moved aside there.
    // Previous then returns from backup, and the new bundle at staging is removed.
    EXPECT_EQ(operations, (Operations{"remove .Pendrel.staging", "move Pendrel.app → .Pendrel.staging",
                                      "move .Pendrel.backup → Pendrel.app", "remove .Pendrel.staging"}));
    EXPECT_EQ(state(), "Pendrel.app=previous");
    EXPECT_EQ(failureMessage([&] { replacement.commit(); }), "종료된 설치 작업입니다.");
}

TEST_F(ReplacementTest, RollbackFailuresAreThrownAndLeaveARecoverableState) {
    // Where each failure leaves the disk, and what the next recover() makes of it.
    struct Case {
        const char* failing;
        const char* after;
        bool finished;
    };
    // `finished` says whether the swap already ended before the failure. Only the failure of the
    // final remove (#2) leaves a retried rollback with nothing to do. After each failure, a fresh
    // recover must reach the previous bundle.
    const Case cases[] = {
        {"move Pendrel.app → .Pendrel.staging", ".Pendrel.backup=previous Pendrel.app=new", false},
        {"move .Pendrel.backup → Pendrel.app", ".Pendrel.backup=previous .Pendrel.staging=new", false},
        {"remove .Pendrel.staging #2", ".Pendrel.staging=new Pendrel.app=previous", true},
    };
    for (const Case& c : cases) {
        putBundle(install, "previous");
        putBundle(staging, "new");
        Replacement replacement = make();
        replacement.activate();
        operations.clear();
        failing = {{c.failing, "e"}};
        EXPECT_EQ(failureMessage([&] { replacement.rollback(); }), "e") << c.failing;
        EXPECT_EQ(state(), c.after) << c.failing;
        failing.clear();
        operations.clear();
        replacement.rollback();
        EXPECT_EQ(operations.empty(), c.finished) << c.failing;

        make().recover();
        EXPECT_EQ(state(), "Pendrel.app=previous") << c.failing;
        fs::remove_all(install);
    }
}

TEST_F(ReplacementTest, NeedsRecoveryWhenAnyEntryIsAtBackup) {
    Replacement replacement = make();
    EXPECT_FALSE(replacement.needsRecovery());
    // A dangling link counts, so the check must not follow the link at backup. An empty regular
    // file counts as well.
    fs::create_symlink(folder / "missing", backup);
    EXPECT_TRUE(replacement.needsRecovery()) << "a dangling link counts";
    fs::remove(backup);
    writeFile(backup, "");
    EXPECT_TRUE(replacement.needsRecovery());
}
