/*
 * Tests copyItem, which copies a file, folder tree or link to a destination that must not yet
 * exist. Folder and file permission bits are kept, and symbolic links are recreated with their
 * target text. Any existing destination, whether a file, a link or a folder, and any entry that is
 * not a file, folder or link, makes it throw std::system_error.
 */
#include "install-engine/item_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The copied folder is read-only (0555), so the copy can only hold its file if the contents are
// written before that mode is applied to the copy.
TEST(ItemCopyTest, CopiesTreesWithModesAndLinksAsLinks) {
    testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "source/locked");
    writeFile(folder / "source/locked/file", "data");
    fs::permissions(folder / "source/locked/file", fs::perms(0640));
    fs::permissions(folder / "source/locked", fs::perms(0555));
    // A relative link whose target doesn't exist. The copy must keep the text "../outside" rather
    // than follow or resolve it.
    fs::create_symlink("../outside", folder / "source/link");

    engine::copyItem(folder / "source", folder / "copy");
    EXPECT_EQ(readFile(folder / "copy/locked/file"), "data");
    EXPECT_EQ(fs::status(folder / "copy/locked/file").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(folder / "copy/locked").permissions(), fs::perms(0555));
    EXPECT_EQ(fs::read_symlink(folder / "copy/link"), "../outside");
}

TEST(ItemCopyTest, NeverReplacesAnythingAtTheDestination) {
    testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "source");
    writeFile(folder / "file", "new");
    writeFile(folder / "existing", "keep");
    // A dangling link. Following it would create "elsewhere", which the last check rules out.
    fs::create_symlink(folder / "elsewhere", folder / "link");

    // "source" is an existing folder: the file must not be copied into it either.
    for (const char* destination : {"existing", "link", "source"}) {
        SCOPED_TRACE(destination);
        EXPECT_THROW(engine::copyItem(folder / "file", folder / destination), std::system_error);
    }
    EXPECT_EQ(readFile(folder / "existing"), "keep");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST(ItemCopyTest, RefusesEntriesThatAreNoFileFolderOrLink) {
    testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "source");
    // A named pipe is none of file, folder or link, so copying the folder that holds it throws.
    ASSERT_EQ(::mkfifo((folder / "source/pipe").c_str(), 0600), 0);
    EXPECT_THROW(engine::copyItem(folder / "source", folder / "copy"), std::system_error);
}
