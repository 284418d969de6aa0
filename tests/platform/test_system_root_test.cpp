/*
 * Checks that the test root redirects system paths, and that its recording tool stores each call's
 * arguments verbatim while exiting with the status and printing the output it was given.
 */
#include "tests/support/test_system_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system_root.h"

TEST(TestSystemRootTest, RecordingToolKeepsArgumentsExactlyAndExitsAsTold) {
    testsupport::TestSystemRoot root;
    EXPECT_EQ(platform::systemRoot(), root.path());
    root.installRecordingTool("/usr/bin/open");
    root.setBehaviour("/usr/bin/open", 3, "said\n");

    std::string tool = platform::systemPath("/usr/bin/open").string();
    // Single quotes carry the space and the empty argument through the shell, so the tool receives
    // exactly three arguments.
    std::string command = "'" + tool + "' -n 'two words' '' > '" + (root.path() / "out").string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(testsupport::readFile(root.path() / "out"), "said\n");

    auto calls = root.calls("/usr/bin/open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-n", "two words", ""}));
}
