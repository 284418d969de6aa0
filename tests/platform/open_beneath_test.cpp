#include "platform/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/unique_fd.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using platform::UniqueFd;

TEST(OpenBeneathTest, OpensPlainPathsAndRefusesLinksAndEscapes) {
    testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "root/a/b");
    testsupport::writeFile(folder / "root/a/b/file", "x");
    testsupport::writeFile(folder / "secret", "x");
    fs::create_directory_symlink("a", folder / "root/link");
    fs::create_symlink("../../secret", folder / "root/a/up");
    UniqueFd root(::open((folder / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);

    struct Case {
        const char* path;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"a/b/file", 0}, {"a/./b/file", 0}, {"link/b/file", ELOOP}, {"a/up", ELOOP}, {"../secret", EXDEV},
        {"a/../../secret", EXDEV},
    };
    for (const Case& c : cases) {
        errno = 0;
        UniqueFd fd(platform::openBeneath(root.get(), c.path, O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(fd.valid(), c.error == 0) << c.path;
        EXPECT_EQ(c.error == 0 ? 0 : errno, c.error) << c.path;
    }

    // Creating a file where a link stands is refused as well, and nothing appears at its target.
    fs::create_symlink("../../created", folder / "root/a/dangling");
    errno = 0;
    UniqueFd created(platform::openBeneath(root.get(), "a/dangling", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_FALSE(created.valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(folder / "created"));
}
