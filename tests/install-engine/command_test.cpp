/*
 * Tests engine::Command::run, which runs a program with arguments, optionally with a Cancellation
 * and a time limit in seconds, and either returns its output as text or throws. Each test writes
 * /bin/sh scripts into its own folder and points TMPDIR at an empty subfolder that TearDown
 * requires to be empty again, so every run must remove the output file it creates there. The
 * timing tests compare elapsed steady-clock seconds with bounds built from the limit plus a grace
 * of about two seconds.
 */
#include "install-engine/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <system_error>
#include <thread>

#include "install-engine/installer_failure.h"
#include "platform/unique_fd.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::Cancellation;
using engine::CancellationError;
using engine::InstallerFailure;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Clock = std::chrono::steady_clock;

// What a run ended with: its text, or the kind and text of its error.
std::string outcome(const std::function<std::string()>& run) {
    // Any other exception, such as std::system_error, passes through to the caller, so tests that
    // expect one call Command::run directly.
    try {
        return "ok: " + run();
    } catch (const InstallerFailure& failure) {
        return "failure: " + failure.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every test runs with its own temporary directory, which must be empty again afterwards: no run
// may leave its output file behind.
class CommandTest : public ::testing::Test {
protected:
    // The tmp subfolder is created before TMPDIR points at it, and any previous value is saved so
    // TearDown can put the environment back for later tests.
    void SetUp() override {
        fs::create_directory(temporary());
        if (const char* previous = std::getenv("TMPDIR"); previous != nullptr) {
            previousTmpdir_ = previous;
        }
        ::setenv("TMPDIR", temporary().c_str(), 1);
    }

    // The environment is restored first, so the next test starts with the original TMPDIR even
    // when the emptiness check below fails.
    void TearDown() override {
        if (previousTmpdir_) {
            ::setenv("TMPDIR", previousTmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        EXPECT_TRUE(fs::is_empty(temporary())) << "an output file was left in " << temporary();
    }

    fs::path temporary() const { return folder_ / "tmp"; }

    // owner_all replaces all permission bits with read, write and execute for the owner only, so
    // the script can be run directly through its #! line.
    fs::path script(const std::string& name, const std::string& body) {
        fs::path path = folder_ / name;
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    testsupport::TemporaryFolder folder_;

private:
    // Empty when TMPDIR was unset at SetUp; TearDown then unsets it instead of setting an empty
    // value.
    std::optional<std::string> previousTmpdir_;
};

TEST_F(CommandTest, TurnsEachWayOfExitingIntoTextOrFailure) {
    // Both long cases leave a kept tail of exactly 16,384 bytes: 3,616 + 16,384 = 20,000 bytes of
    // which only the b's remain, and 3 + 16,382 = 16,385 bytes of which the first is dropped.
    const std::string b16384(16384, 'b');
    const std::string x16382(16382, 'x');
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // Output on both streams is merged in writing order, so 1, 2, 3, 4 arrive as 1234; a non-zero
    // exit or death by signal gives a failure made of the script's file name, a colon and the
    // output; in invalid-utf8, \377 yields one replacement, \300 and \257 one each, and the
    // unfinished \342\202 at the end one more.
    const Case cases[] = {
        {"silent", "exit 0", "ok: "},
        {"talker", "printf 'hello\\n'", "ok: hello\n"},
        {"empty-failure", "exit 1", "failure: empty-failure: "},
        // 20,000 bytes: only the last 16,384 (all "b") are kept.
        {"long-failure", "head -c 3616 /dev/zero | tr '\\0' a; head -c 16384 /dev/zero | tr '\\0' b; exit 1",
         "failure: long-failure: " + b16384},
        {"interleaved", "printf 1; printf 2 >&2; printf 3; printf 4 >&2; exit 2", "failure: interleaved: 1234"},
        {"invalid-utf8", "printf 'a\\377b\\300\\257c\\342\\202'", "ok: a" + replacement + "b" + replacement +
                                                                       replacement + "c" + replacement},
        // "€" is E2 82 AC; with 16,385 bytes the kept part begins at its second byte.
        {"cut-character", "printf '\\342\\202\\254'; head -c 16382 /dev/zero | tr '\\0' x",
         "ok: " + replacement + replacement + x16382},
        {"killed", "kill -KILL $$", "failure: killed: "},
    };
    for (const Case& c : cases) {
        fs::path tool = script(c.name, c.body);
        EXPECT_EQ(outcome([&] { return engine::Command::run(tool, {}); }), c.expected) << c.name;
    }
    // The long case really writes 20,000 bytes.
    fs::path counter = script("count", "sh '" + (folder_ / "long-failure").string() + "' | wc -c | tr -d ' '");
    // The pipeline's exit status is that of tr, so the counter succeeds although the counted
    // script exits 1; tr strips the padding some wc implementations put before the number.
    EXPECT_EQ(outcome([&] { return engine::Command::run(counter, {}); }), "ok: 20000\n");
}

TEST_F(CommandTest, PassesArgumentsAsTheyAreAndWritesToAUuidFileInTheTemporaryDirectory) {
    fs::path tool = script("echoer", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; ls \"$TMPDIR\"");
    std::string text = engine::Command::run(tool, {"two words", "", "$HOME", "*", "--verify"});
    // The arguments must arrive exactly as passed, with no expansion of $HOME or * and the empty
    // one kept; ls runs while the output file exists, so its name follows: an upper-case version 4
    // UUID (the 4 and the 8, 9, A or B digit) and the newline ls prints.
    std::regex expected(R"(\[two words\]\[\]\[\$HOME\]\[\*\]\[--verify\][0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}
)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(CommandTest, StartsTheChildWithNoDescriptorButTheStandardThree) {
    // Opened without close-on-exec, as a library or another thread might.
    platform::UniqueFd file(::open("/dev/null", O_RDONLY));
    // F_DUPFD gives the lowest free descriptor of at least 50, well clear of 0, 1 and 2, and like
    // the original it lacks close-on-exec.
    platform::UniqueFd leaked(::fcntl(file.get(), F_DUPFD, 50));
    ASSERT_TRUE(leaked);
    fs::path tool = script("descriptors", "[ -e /proc/$$/fd/" + std::to_string(leaked.get()) +
                                              " ] && echo inherited || echo closed");
    EXPECT_EQ(outcome([&] { return engine::Command::run(tool, {}); }), "ok: closed\n");
}

// The marker would exist if the script had run at all, so its absence shows no child was started.
TEST_F(CommandTest, NeverStartsAChildWhenCancelledBeforehand) {
    fs::path marker = folder_ / "started";
    fs::path tool = script("marker", "touch '" + marker.string() + "'");
    Cancellation cancellation;
    cancellation.cancel();
    EXPECT_EQ(outcome([&] { return engine::Command::run(tool, {}, &cancellation); }), "cancelled");
    EXPECT_FALSE(fs::exists(marker));
}

// With TMPDIR naming a folder that does not exist, the output file cannot be created; the error
// must be ENOENT and the script must not have run.
TEST_F(CommandTest, ReportsAnOutputFileThatCannotBeCreatedAsTheSystemErrorWithoutStarting) {
    fs::path marker = folder_ / "started";
    fs::path tool = script("marker", "touch '" + marker.string() + "'");
    ::setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
    try {
        engine::Command::run(tool, {});
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
    EXPECT_FALSE(fs::exists(marker));
}

// std::error_code equality also compares the category, so the thrown code must use the generic
// category: a missing file gives ENOENT, a file written without execute permission EACCES.
TEST_F(CommandTest, ReportsAProgramThatCannotStartAsTheSystemError) {
    fs::path plain = folder_ / "not-executable";
    writeFile(plain, "#!/bin/sh\n");
    const std::pair<fs::path, int> cases[] = {{folder_ / "missing", ENOENT}, {plain, EACCES}};
    for (const auto& [path, code] : cases) {
        try {
            engine::Command::run(path, {});
            ADD_FAILURE() << path << ": no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::error_code(code, std::generic_category())) << path;
        }
    }
}

TEST_F(CommandTest, KillsAChildThatIgnoresTerminationAboutTwoSecondsAfterTheTimeLimit) {
    fs::path tool = script("stubborn", "trap '' TERM\nwhile :; do sleep 0.05; done");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(outcome([&] { return engine::Command::run(tool, {}, nullptr, 0.2); }),
              "failure: 작업 시간이 초과됐습니다: stubborn");
    // A 0.2 s limit plus about 2 s of grace before SIGKILL gives at least 2.2 s; 4.5 s leaves
    // slack.
    double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 2.2);
    EXPECT_LT(elapsed, 4.5);
}

TEST_F(CommandTest, LetsAChildThatHonoursTerminationFinishWithoutSigkill) {
    // The handler takes 0.3 s; a SIGKILL sent early would keep it from writing the marker.
    fs::path marker = folder_ / "finished";
    // SIGTERM at 0.2 s starts the handler, which ends the script near 0.5 s; the 1.9 s bound lies
    // below the 2.2 s at which SIGKILL would come, so run must return as soon as the child exits.
    fs::path tool = script("polite", "trap 'sleep 0.3; echo done > \"" + marker.string() +
                                         "\"; exit 0' TERM\nwhile :; do sleep 0.05; done");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(outcome([&] { return engine::Command::run(tool, {}, nullptr, 0.2); }),
              "failure: 작업 시간이 초과됐습니다: polite");
    EXPECT_LT(secondsSince(start), 1.9);
    EXPECT_EQ(readFile(marker), "done\n");
}

TEST_F(CommandTest, CancellationWhileRunningOrDuringTheGraceEndsAsCancellation) {
    struct Case {
        const char* name;
        std::string body;
        double timeLimit;
        double cancelAfter;
        double minimum;
        double maximum;
    };
    // In running, the child exits 3 on SIGTERM, yet the result must be cancelled rather than a
    // failure; in grace, SIGTERM is ignored and the 2.2 s minimum shows that cancelling at 0.8 s
    // does not cut the grace short, while the result is still cancelled instead of the time-out
    // failure.
    const Case cases[] = {
        // Cancelled while running: terminated at once, well before any grace has passed.
        {"running", "trap 'exit 3' TERM\nwhile :; do sleep 0.05; done", 60, 0.2, 0.2, 1.9},
        // The time limit passes first; the cancellation comes during the grace and wins.
        {"grace", "trap '' TERM\nwhile :; do sleep 0.05; done", 0.2, 0.8, 2.2, 4.5},
    };
    for (const Case& c : cases) {
        fs::path tool = script(c.name, c.body);
        Cancellation cancellation;
        Clock::time_point start = Clock::now();
        // The thread uses the case and cancellation by reference, so it is joined before the
        // iteration ends.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(c.cancelAfter));
            cancellation.cancel();
        });
        std::string result = outcome([&] { return engine::Command::run(tool, {}, &cancellation, c.timeLimit); });
        double elapsed = secondsSince(start);
        canceller.join();
        EXPECT_EQ(result, "cancelled") << c.name;
        EXPECT_GE(elapsed, c.minimum) << c.name;
        EXPECT_LT(elapsed, c.maximum) << c.name;
    }
}

}  // namespace
