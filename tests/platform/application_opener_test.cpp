#include "platform/application_opener.h"

#include <gtest/gtest.h>

#include "tests/support/test_system_root.h"

using platform::ApplicationOpener;
using platform::ApplicationOpenError;
using testsupport::TestSystemRoot;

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

}  // namespace
