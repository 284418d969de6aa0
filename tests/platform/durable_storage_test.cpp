#include "platform/durable_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;

TEST(DurableStorageTest, SyncsWhatIsThereAndNamesTheOperationAndPathOfAFailure) {
    testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "Bundle.app/Contents");
    testsupport::writeFile(folder / "Bundle.app/Contents/Info.plist", "x");
    fs::create_directory_symlink("Bundle.app", folder / "link");
    // Only synced, never read: a FIFO must not block the open.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    using Sync = std::function<void(const fs::path&)>;
    struct Case {
        const char* call;
        Sync sync;
        const char* path;
        int error;  // 0: succeeds
    };
    const Sync fileSystem = platform::syncFileSystem;
    const Sync syncFolder = platform::syncFolder;
    const Case cases[] = {
        {"syncFileSystem", fileSystem, "Bundle.app", 0},
        {"syncFileSystem", fileSystem, "Bundle.app/Contents/Info.plist", 0},
        {"syncFileSystem", fileSystem, "fifo", 0},
        {"syncFileSystem", fileSystem, "missing", ENOENT},
        {"syncFileSystem", fileSystem, "link", ELOOP},
        {"syncFolder", syncFolder, ".", 0},
        {"syncFolder", syncFolder, "Bundle.app", 0},
        {"syncFolder", syncFolder, "missing", ENOENT},
        // Not followed: Linux reports a link opened as a folder without following as no folder.
        {"syncFolder", syncFolder, "link", ENOTDIR},
        {"syncFolder", syncFolder, "Bundle.app/Contents/Info.plist", ENOTDIR},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.call) + " " + c.path;
        const fs::path path = folder / c.path;
        try {
            c.sync(path);
            EXPECT_EQ(c.error, 0) << name << ": no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category())) << name;
            EXPECT_EQ(std::string(error.what()), "open " + path.string() + ": " + std::strerror(c.error)) << name;
        }
    }
}
