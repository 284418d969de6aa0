// The staged swap of an application bundle.
//
// One `Replacement` serves one swap of the bundle at `install()`. The new bundle is placed at
// `staging()`, a sibling in the same folder; `activate()` moves the previous bundle (if any) to
// `backup()`, the other sibling, and the new one into place; `commit()` discards the previous
// bundle, `rollback()` puts it back. Every change on disk is one rename or one removal of a whole
// entry, so an interruption at any moment leaves a combination that `recover()` repairs: it always
// keeps or restores a complete bundle and leaves neither sibling behind. An uncommitted swap is
// undone, never completed.
//
// Callers: construct, `recover()`, fill `staging()`, optionally `syncStaging()`, `activate()`,
// then `commit()`, and `rollback()` when `commit()` throws. The constructor touches nothing on disk.
//
// A swap gives up the previous bundle only for a new one that would survive a power cut: the
// staged tree is put on stable storage (`syncFileSystem` of the bundle's folder, one sync of the
// file system that holds the folder and the tree) before anything moves, by `syncStaging()` when
// the caller wants that wait behind it (an installer does it while the launcher still runs), else
// by `activate()` itself. `commit()` syncs the folder that holds the three entries (`syncFolder`)
// before its rename and again before it removes anything of the previous bundle. A failed sync
// before the commit's rename fails that call like a failed move, so the previous bundle stays (at
// `install()`, or at `backup()` for `rollback()` to put back); one after it only warns and leaves
// the previous bundle at `staging()` for the next `recover()`.
//
// `move` and `remove` default to `FileState::rename` and `FileState::remove`, `syncFileSystem`
// and `syncFolder` to `platform::syncFileSystem` and `platform::syncFolder`; their errors pass
// through unchanged. Where an undo fails after a failure, both causes are joined in one
// `InstallerFailure`. `warning` receives problems that do not fail the operation, on the calling
// thread, and must not throw. One object is used by one thread; it holds no lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace engine {

class Replacement {
public:
    using Move = std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;
    using Remove = std::function<void(const std::filesystem::path& path)>;
    using Sync = std::function<void(const std::filesystem::path& path)>;
    using Warning = std::function<void(const std::string& message)>;

    // With the default primitives for whatever is not given.
    Replacement(std::filesystem::path install, Warning warning);
    Replacement(std::filesystem::path install, Move move, Remove remove, Warning warning);
    Replacement(std::filesystem::path install, Move move, Remove remove, Sync syncFileSystem, Sync syncFolder,
                Warning warning);

    // The bundle's final path, and its two siblings: "." + the name without its last extension
    // + ".staging" or ".backup" ("Pendrel.app" → ".Pendrel.staging", ".Pendrel.backup").
    const std::filesystem::path& install() const { return install_; }
    const std::filesystem::path& staging() const { return staging_; }
    const std::filesystem::path& backup() const { return backup_; }

    // Repairs whatever an interrupted swap left, after refusing a symbolic link at any of the three
    // paths with nothing changed. Afterwards neither sibling exists. May be called in any state.
    void recover();
    // Puts the staged tree, complete at `staging()`, on stable storage, so that `activate()` does
    // not wait for it; what changes in the tree afterwards is not covered. A failed sync changes
    // nothing and leaves `activate()` to sync again.
    void syncStaging();
    // Syncs the staged tree unless `syncStaging()` did, then moves the previous bundle, if any, to
    // `backup()` and the staged one to `install()`. A failed sync moves nothing.
    void activate();
    // Syncs the folder, discards the previous bundle and ends the swap. Throws "종료된 설치
    // 작업입니다." unless the swap is activated and not yet finished. A failed sync after the
    // previous bundle has left `backup()`, or a failed removal of it, only warns.
    void commit();
    // Puts the previous bundle back after an uncommitted `activate()` and discards the new one;
    // does nothing in any other state.
    void rollback();
    // True when an entry of any kind exists at `backup()`: an earlier swap was interrupted.
    bool needsRecovery() const;

private:
    void restoreBackup(bool hasInstalledApp);
    void removeStagingIfPresent();

    std::filesystem::path install_;
    std::filesystem::path staging_;
    std::filesystem::path backup_;
    Move move_;
    Remove remove_;
    Sync syncFileSystem_;
    Sync syncFolder_;
    Warning warning_;
    bool isStagingSynced_ = false;
    bool hadPreviousInstallation_ = false;
    bool isActivated_ = false;
    bool isFinished_ = false;
};

}  // namespace engine
