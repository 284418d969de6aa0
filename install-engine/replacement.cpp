#include "install-engine/replacement.h"

#include <exception>
#include <utility>

#include "install-engine/file_state.h"
#include "install-engine/installer_failure.h"
#include "install-engine/undo.h"
#include "platform/durable_storage.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// "Pendrel.app" → "Pendrel"; only the last extension goes, a name without one is kept whole.
fs::path sibling(const fs::path& install, const char* suffix) {
    return install.parent_path() / ("." + install.stem().string() + suffix);
}

// The folder that holds the bundle and its siblings, whose entries the swap renames.
fs::path folderOf(const fs::path& install) {
    return install.has_parent_path() ? install.parent_path() : fs::path(".");
}

// A trailing separator would make lstat follow a link at the bundle's own path, and would leave
// no name to derive the siblings from, so the path is held without one.
fs::path withoutTrailingSeparator(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace

Replacement::Replacement(fs::path install, Warning warning)
    : Replacement(std::move(install), FileState::rename, FileState::remove, std::move(warning)) {}

Replacement::Replacement(fs::path install, Move move, Remove remove, Warning warning)
    : Replacement(std::move(install), std::move(move), std::move(remove), platform::syncFileSystem,
                  platform::syncFolder, std::move(warning)) {}

Replacement::Replacement(fs::path install, Move move, Remove remove, Sync syncFileSystem, Sync syncFolder,
                         Warning warning)
    : install_(withoutTrailingSeparator(std::move(install))),
      staging_(sibling(install_, ".staging")),
      backup_(sibling(install_, ".backup")),
      move_(std::move(move)),
      remove_(std::move(remove)),
      syncFileSystem_(std::move(syncFileSystem)),
      syncFolder_(std::move(syncFolder)),
      warning_(std::move(warning)) {}

void Replacement::recover() {
    // Every path is checked before anything moves, so a planted link changes nothing at all.
    FileState::rejectLink(install_);
    FileState::rejectLink(staging_);
    FileState::rejectLink(backup_);

    const bool hasInstall = FileState::exists(install_);
    const bool hasStaging = FileState::exists(staging_);
    const bool hasBackup = FileState::exists(backup_);

    if (!hasBackup) {
        // Before activate(), inside commit() after its move, or at the end of rollback(): what
        // lies at staging is never needed.
        if (hasStaging) {
            removeStagingIfPresent();
        }
        return;
    }
    if (hasInstall && hasStaging) {
        // No interruption of ours leaves all three; the installed bundle is kept.
        remove_(backup_);
        remove_(staging_);
        return;
    }
    // An activated swap that was never committed, or one interrupted between two moves: the
    // previous bundle goes back.
    restoreBackup(hasInstall);
    if (hasInstall || hasStaging) {
        removeStagingIfPresent();
    }
}

void Replacement::restoreBackup(bool hasInstalledApp) {
    if (!hasInstalledApp) {
        move_(backup_, install_);
        return;
    }
    move_(install_, staging_);
    withUndo([&] { move_(backup_, install_); }, [&] { move_(staging_, install_); },
             "복구 실패: ", "; 현재 앱 복원 실패: ");
}

void Replacement::removeStagingIfPresent() {
    // Tested again now: a restore in between may have put something there or not.
    if (FileState::exists(staging_)) {
        remove_(staging_);
    }
}

void Replacement::syncStaging() {
    // Once the previous bundle is given up, the new one is all there is: its files must not be
    // left to delayed allocation, which can leave them empty after a power cut. One sync of the
    // file system costs a bundle of thousands of files far less than an fsync of each. The staged
    // tree lies in the bundle's folder, on that folder's file system; the folder is what is opened
    // for the sync, since the tree's root may keep even its owner from reading it (a release's
    // own modes).
    syncFileSystem_(folderOf(install_));
    isStagingSynced_ = true;
}

void Replacement::activate() {
    if (!isStagingSynced_) {
        syncStaging();
    }
    hadPreviousInstallation_ = FileState::exists(install_);
    if (!hadPreviousInstallation_) {
        move_(staging_, install_);
        isActivated_ = true;
        return;
    }
    move_(install_, backup_);
    withUndo([&] { move_(staging_, install_); }, [&] { move_(backup_, install_); },
             "설치 실패: ", "; backup 복원 실패: ");
    isActivated_ = true;
}

void Replacement::commit() {
    if (!isActivated_ || isFinished_) {
        throw InstallerFailure("종료된 설치 작업입니다.");
    }
    // The activation's renames reach the disk before the commit's, so that a power cut never keeps
    // the commit without the new bundle in place. Failing here is failing before the commit.
    syncFolder_(folderOf(install_));
    if (hadPreviousInstallation_) {
        // Once the previous bundle has left backup, the swap is committed: recover() would now
        // discard it rather than restore it.
        move_(backup_, staging_);
    }
    isFinished_ = true;
    try {
        if (hadPreviousInstallation_) {
            // Were the removal to reach the disk before the rename, a power cut could leave a
            // gutted previous bundle at backup for recover() to put back over the new one.
            syncFolder_(folderOf(install_));
        }
        remove_(staging_);
    } catch (...) {
        // The new bundle is in place; the leftover goes with the next recover().
        warning_("이전 앱 정리 지연: " + describe(std::current_exception()));
    }
}

void Replacement::rollback() {
    if (!isActivated_ || isFinished_) {
        return;
    }
    if (FileState::exists(install_)) {
        remove_(staging_);
        move_(install_, staging_);
    }
    if (hadPreviousInstallation_) {
        move_(backup_, install_);
    }
    isFinished_ = true;
    remove_(staging_);
}

bool Replacement::needsRecovery() const {
    return FileState::exists(backup_);
}

}  // namespace engine
