#include "platform/application_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/unique_fd.h"
#include "tests/support/never_ending_tool.h"

#include "tests/support/test_system_root.h"

using platform::ApplicationOpener;
using platform::ApplicationOpenError;
using testsupport::TestSystemRoot;
using namespace std::chrono_literals;

namespace {

const std::string kBundle = "/home/someone/Applications/Pendrel.app";

std::string openFailure(const std::vector<std::string>& arguments = {}) {
    try {
        ApplicationOpener::system().openNewInstance(kBundle, arguments);
    } catch (const ApplicationOpenError& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(ApplicationOpenerTest, RunsOpenUnderTheSystemRootWithTheArgumentsVerbatim) {
    TestSystemRoot root;
    root.installRecordingTool("/usr/bin/open");
    ApplicationOpener::system().openNewInstance(kBundle, {"--instance", "two words", "", "ü*$HOME"});
    ApplicationOpener::system().openNewInstance(kBundle, {});
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(root.calls("/usr/bin/open"),
              (std::vector<Arguments>{{"-n", "-a", kBundle, "--args", "--instance", "two words", "", "ü*$HOME"},
                                      {"-n", "-a", kBundle, "--args"}}));
}

TEST(ApplicationOpenerTest, FailuresCarryTheReasonAndTheOutput) {
    TestSystemRoot root;
    const std::string context = "open -n -a " + kBundle + ": ";
    // Missing tool: the state of a plain Linux host.
    EXPECT_EQ(openFailure(), context + "cannot start " + root.pathOf("/usr/bin/open").string() +
                                 ": No such file or directory");

    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"exit 0\n", "(no failure)"},
        {"echo 'cannot open' >&2; echo 'second line'; exit 3\n", context + "exit status 3: cannot open\nsecond line"},
        {"exit 1\n", context + "exit status 1"},
        {"kill -9 $$\n", context + "killed by signal 9"},
        // Only the last 16 KiB of the output are kept.
        {"head -c 20000 /dev/zero | tr '\\0' a; echo; echo tail; exit 2\n",
         context + "exit status 2: " + std::string(16384 - 6, 'a') + "\ntail"},
    };
    for (const Case& c : cases) {
        root.installScript("/usr/bin/open", c.body);
        EXPECT_EQ(openFailure(), c.expected) << c.body;
    }
}

TEST(ApplicationOpenerTest, ErrorKeepsTheOutputApart) {
    TestSystemRoot root;
    root.installScript("/usr/bin/open", "printf 'half \\342\\202'; exit 4\n");
    try {
        ApplicationOpener::system().openNewInstance(kBundle, {});
        FAIL() << "no error";
    } catch (const ApplicationOpenError& error) {
        EXPECT_EQ(error.output(), "half \xEF\xBF\xBD");
    }
}

TEST(ApplicationOpenerTest, AnOpenThatNeverEndsIsKilledAndFailsAtTheTimeLimit) {
    TestSystemRoot root;
    testsupport::NeverEndingTool open(root, "/usr/bin/open", "opening");
    const std::unique_ptr<ApplicationOpener> opener = ApplicationOpener::openCommand(300ms);
    std::string failure = "(no failure)";
    EXPECT_TRUE(open.endWithin(300ms + 5s, [&] {
        try {
            opener->openNewInstance(kBundle, {});
        } catch (const ApplicationOpenError& error) {
            failure = error.what();
        }
    })) << "the wait for open has no limit";
    EXPECT_EQ(failure, "open -n -a " + kBundle + ": still running after 0.3 s: opening");
    EXPECT_FALSE(open.exists()) << "open was left running";
}

TEST(ApplicationOpenerTest, OpenGetsNoDescriptorButTheStandardThree) {
    TestSystemRoot root;
    // Opened without close-on-exec, as a library or another thread might.
    platform::UniqueFd file(::open("/dev/null", O_RDONLY));
    platform::UniqueFd leaked(::fcntl(file.get(), F_DUPFD, 50));
    ASSERT_TRUE(leaked);
    root.installScript("/usr/bin/open", "[ -e /proc/$$/fd/" + std::to_string(leaked.get()) +
                                            " ] && { echo inherited; exit 3; }\nexit 0\n");
    EXPECT_EQ(openFailure(), "(no failure)");
}

}  // namespace
