/*
 * Tests InstallLog against real folders: constructing one creates its folder if needed, makes an
 * empty file named installer-<unix seconds>-<UUID>.log, and deletes older entries whose names
 * match that pattern so that nine of them stay. Each write then appends one line stamped in UTC,
 * with control characters escaped and line breaks turned into indented continuation lines. Tests
 * whose permission modes must hold run the log in a forked child acting as an ordinary user and
 * read its result as text. EnvironmentOverride undoes HOME changes when a test ends.
 */
#include "install-engine/install_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/forked_child.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallLog;
using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Group 1 is the UTC stamp to the second and group 2 the message after one blank; since every
// stamp has the same width, comparing them as strings orders them by time, which the stamp checks
// further down rely on.
const std::regex stampedLine(R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z) (.*))");

// Only the folder's direct entries, as a set, so a comparison ignores order and subfolder
// contents.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// getline drops the empty piece after a final line feed, so "a\n" gives one line; a line of only
// blanks is still kept, and a carriage return stays inside its line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Restores an environment variable when the test ends.
class EnvironmentOverride {
public:
    // The previous value, if any, is saved before the overwrite so the destructor can bring it
    // back.
    EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is unset again rather than set to an empty string.
    ~EnvironmentOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as the pointer given, so the name must outlive the override; the test passes a string
    // literal.
    const char* name_;
    // Empty when the variable did not exist, which selects unsetenv in the destructor.
    std::optional<std::string> old_;
};

}  // namespace

// The file name's seconds must fall between the clock readings taken just before and just after
// construction.
TEST(InstallLogTest, CreatesAnEmptyFileNamedAfterTheTimeAndANewUuid) {
    TemporaryFolder folder;
    fs::path logs = folder / "nested/logs";
    int64_t before = platform::unixSecondsNow();
    InstallLog log(logs);
    int64_t after = platform::unixSecondsNow();

    EXPECT_EQ(log.url().parent_path(), logs) << "a folder passed in is used as it is";
    std::smatch match;
    std::string name = log.url().filename().string();
    // The seconds have no leading zero, and the rest is an upper-case version 4 UUID with its
    // variant digit 8, 9, A or B.
    ASSERT_TRUE(std::regex_match(name, match,
                                 std::regex(R"(installer-([1-9]\d*)-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.log)")))
        << name;
    int64_t seconds = std::stoll(match[1]);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_TRUE(fs::is_regular_file(log.url()));
    EXPECT_EQ(readFile(log.url()), "");

    // Both logs are made within the same second in practice, so only the UUID keeps their names
    // apart.
    InstallLog second(logs);
    EXPECT_NE(second.url(), log.url()) << "two starts in the same second still get two files";
}

// With no folder passed, the log goes under HOME, which the override points at a fresh folder, and
// the folder is created.
TEST(InstallLogTest, DefaultsToTheLogFolderInTheHomeDirectory) {
    TemporaryFolder home;
    EnvironmentOverride override("HOME", home.path().string());
    InstallLog log;
    EXPECT_EQ(log.url().parent_path(), home / "Library/Logs/QuillmereInstaller");
    EXPECT_TRUE(fs::exists(log.url()));
}

// Sorted as text the twelve run 1000-A to 1009-J, then 999-K and 999-L, so keeping nine deletes
// 1000-A, 1001-B and 1002-C; with ten only 1000-A goes, and with nine nothing does.
TEST(InstallLogTest, KeepsTheNineNewestOlderLogsAndIgnoresOtherNames) {
    // Names sort as text, so "installer-1000…" is older than "installer-999…"; file dates play no part.
    const std::vector<std::string> twelve = {
        "installer-1000-A.log", "installer-1001-B.log", "installer-1002-C.log", "installer-1003-D.log",
        "installer-1004-E.log", "installer-1005-F.log", "installer-1006-G.log", "installer-1007-H.log",
        "installer-1008-I.log", "installer-1009-J.log", "installer-999-K.log",  "installer-999-L.log",
    };
    // Each differs from installer-*.log in case, extension, prefix, a missing dash or trailing
    // characters, so none may be counted or deleted.
    const std::vector<std::string> neverCounted = {
        "installer-0.LOG", "Installer-0.log", "installer-0.txt", "installer-0.log.bak",
        "xinstaller-0.log", "installer.log", "installer-0.log.",
    };
    // The first n names; n must not exceed the vector's size.
    auto firstN = [](const std::vector<std::string>& names, size_t n) {
        return std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
    };
    struct Case {
        const char* situation;
        std::vector<std::string> logs;
        bool withOtherNames;
        std::vector<std::string> deleted;
    };
    const std::vector<Case> cases = {
        {"twelve logs", twelve, false, firstN(twelve, 3)},
        {"twelve logs among other names", twelve, true, firstN(twelve, 3)},
        {"ten logs", firstN(twelve, 10), false, firstN(twelve, 1)},
        {"nine logs among other names", firstN(twelve, 9), true, {}},
    };
    // A fresh folder per row, so one row's files never count toward another's.
    for (const Case& row : cases) {
        TemporaryFolder folder;
        // Written newest first, so that modification times run against the names.
        for (auto name = row.logs.rbegin(); name != row.logs.rend(); ++name) {
            writeFile(folder / *name, "old");
        }
        if (row.withOtherNames) {
            for (const std::string& name : neverCounted) {
                writeFile(folder / name, "other");
            }
        }
        // The survivors are the row's logs minus the deleted ones, plus the other names when
        // present.
        std::set<std::string> expected(row.logs.begin(), row.logs.end());
        for (const std::string& name : row.deleted) {
            expected.erase(name);
        }
        if (row.withOtherNames) {
            expected.insert(neverCounted.begin(), neverCounted.end());
        }

        // The cleanup runs inside construction, so the folder is final once this returns.
        InstallLog log(folder.path());

        // The new log's name is known only after it exists, and it always stays.
        expected.insert(log.url().filename().string());
        EXPECT_EQ(namesIn(folder.path()), expected) << row.situation;
    }
}

// A folder with a log's name is deleted with everything in it: with it and nine logs there are
// ten, and "installer-0-" sorts before "installer-1", so it is the one to go, leaving nine plus
// the new log.
TEST(InstallLogTest, DeletesAnOldLogFolderWithItsContents) {
    TemporaryFolder folder;
    fs::create_directories(folder / "installer-0-folder.log/inner");
    writeFile(folder / "installer-0-folder.log/inner/file", "x");
    for (int i = 1; i <= 9; ++i) {
        writeFile(folder / ("installer-" + std::to_string(i) + ".log"), "old");
    }
    InstallLog log(folder.path());
    EXPECT_FALSE(fs::exists(folder / "installer-0-folder.log"));
    EXPECT_EQ(namesIn(folder.path()).size(), 10u);
}

// Run as an ordinary user: root could delete the protected log anyway.
TEST(InstallLogTest, AnOldLogThatCannotBeDeletedStaysAndIsTriedAgainNextStart) {
    TemporaryFolder folder;
    fs::path stuck = folder / "installer-0-stuck.log";
    // Once "protected" loses write permission, its file cannot be unlinked by an ordinary user, so
    // deleting the stuck log fails partway.
    fs::create_directories(stuck / "protected");
    writeFile(stuck / "protected/file", "x");
    // With "installer-1.log" to "installer-10.log" there are eleven: the stuck one and
    // "installer-1.log" sort first and are due for deletion.
    for (int i = 1; i <= 10; ++i) {
        writeFile(folder / ("installer-" + std::to_string(i) + ".log"), "old");
    }
    // Everything except the file inside "protected" goes to the ordinary user, so that file stays
    // the test's own and cannot be removed by the child.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (entry.path().parent_path() != stuck / "protected") {
            testsupport::giveToUnprivilegedUser(entry.path());
        }
    }
    // The child must own the folder itself to create its log and delete entries in it.
    testsupport::giveToUnprivilegedUser(folder.path());
    fs::permissions(stuck / "protected", fs::perms(0555));

    // The lambda's string comes back across the fork; the constructor must finish even though one
    // deletion failed.
    std::string created = testsupport::runInChild(
        [&] { return InstallLog(folder.path()).url().filename().string(); },
        testsupport::ChildUser::unprivileged);

    ASSERT_TRUE(created.starts_with("installer-")) << created;
    EXPECT_TRUE(fs::exists(stuck / "protected/file"));
    EXPECT_FALSE(fs::exists(folder / "installer-1.log")) << "the deletion after the failed one still ran";
    EXPECT_TRUE(fs::exists(folder / "installer-10.log"));
    // Eleven older entries sort as stuck, installer-1, installer-10, installer-2 to installer-9
    // ("." sorts before "0"); the two oldest are due, so installer-1 goes, leaving the stuck one,
    // nine logs and the new log.
    EXPECT_EQ(namesIn(folder.path()).size(), 11u);

    // With write permission back, the stuck log can now be deleted by the next start.
    fs::permissions(stuck / "protected", fs::perms(0755));
    // The two oldest are now the stuck log and installer-10.log; both go, leaving eight old logs
    // and the two new ones.
    InstallLog next(folder.path());
    EXPECT_FALSE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(folder / "installer-10.log"));
    EXPECT_EQ(namesIn(folder.path()).size(), 10u);
}

// The child reports an exception as "threw: " and its text, which is what the expected outcomes
// below begin with.
TEST(InstallLogTest, ThrowsTheFileSystemsErrorWhenNoLogCanBeCreated) {
    TemporaryFolder folder;
    // A regular file where a folder should be, both as the folder itself and as a parent of it.
    writeFile(folder / "plain", "not a folder");
    fs::create_directory(folder / "read-only");
    fs::create_directory(folder / "unlistable");
    for (const char* name : {"", "read-only", "unlistable"}) {
        testsupport::giveToUnprivilegedUser(folder / name);
    }
    // Listable but not writable, so the cleanup can read it yet no log file can be created.
    fs::permissions(folder / "read-only", fs::perms(0555));
    // Writable and searchable but not readable, so listing it for the cleanup fails.
    fs::permissions(folder / "unlistable", fs::perms(0333));

    struct Case {
        fs::path directory;
        std::string error;
    };
    // Only prefixes are compared; the read-only case stops at "installer-" because the rest of the
    // file name is new on every run.
    const std::vector<Case> cases = {
        {folder / "plain",
         "threw: filesystem error: cannot create directories: Not a directory [" + (folder / "plain").string() + "]"},
        {folder / "plain/logs", "threw: filesystem error: cannot create directories: Not a directory [" +
                                    (folder / "plain/logs").string() + "]"},
        {folder / "unlistable", "threw: filesystem error: directory iterator cannot open directory: Permission denied [" +
                                    (folder / "unlistable").string() + "]"},
        {folder / "read-only", "threw: create " + (folder / "read-only").string() + "/installer-"},
    };
    for (const Case& row : cases) {
        std::string outcome = testsupport::runInChild(
            [&] { return InstallLog(row.directory).url().string(); }, testsupport::ChildUser::unprivileged);
        EXPECT_TRUE(outcome.starts_with(row.error)) << outcome;
    }
    // The failed creation leaves no partial file behind.
    EXPECT_TRUE(fs::is_empty(folder / "read-only"));
    EXPECT_EQ(readFile(folder / "plain"), "not a folder");
}

// A umask may take the owner's write permission away (0277). The log folder and file must still
// take every line, and the file keeps the other permissions that the umask leaves. Run as an
// ordinary user: root writes whatever the modes say.
TEST(InstallLogTest, EveryLineArrivesUnderAUmaskWithoutOwnerWritePermission) {
    // Each row sets the umask in the child and states the modes the log's folder and file must end
    // up with.
    struct Case {
        const char* situation;
        const char* directory;  // under the test's folder
        // Whether the folder exists before the log is made; when it does its own mode is left
        // unchecked.
        bool exists;
        mode_t umask;
        fs::perms folderMode;  // of a folder the log makes
        fs::perms fileMode;
    };
    // The expected modes are the umasked defaults with owner write added back: umask 0277 turns
    // 0666 into 0400 and 0777 into 0500, giving 0600 and 0700; umask 0222 gives 0444 and 0555,
    // hence 0644 and 0755.
    const std::vector<Case> cases = {
        {"first run, umask 0277", "Library/Logs/QuillmereInstaller", false, 0277, fs::perms(0700), fs::perms(0600)},
        {"existing folder, umask 0277", "logs", true, 0277, fs::perms(0700), fs::perms(0600)},
        {"first run, umask 0222", "logs", false, 0222, fs::perms(0755), fs::perms(0644)},
    };
    // One case per call, so that a fatal failure of one still lets the others run.
    auto check = [](const Case& row) {
        TemporaryFolder folder;
        const fs::path directory = folder / row.directory;
        // The child needs ownership of the test's folder to create the missing levels under it.
        testsupport::giveToUnprivilegedUser(folder.path());
        if (row.exists) {
            fs::create_directory(directory);
            testsupport::giveToUnprivilegedUser(directory);
            fs::permissions(directory, fs::perms(0700));
        }

        // The umask is set inside the child, so the test process's own umask is left alone.
        std::string url = testsupport::runInChild(
            [&] {
                ::umask(row.umask);
                InstallLog log(directory);
                // Korean text must come back byte for byte, with no escaping of non-ASCII
                // characters.
                log.write("설치 시작");
                log.write("second line");
                return log.url().string();
            },
            testsupport::ChildUser::unprivileged);

        ASSERT_EQ(fs::path(url).parent_path(), directory) << row.situation << ": " << url;
        std::vector<std::string> lines = linesOf(readFile(url));
        ASSERT_EQ(lines.size(), 2u) << row.situation;
        const char* messages[] = {"설치 시작", "second line"};
        for (size_t i = 0; i < lines.size(); ++i) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[i], match, stampedLine)) << row.situation << ": " << lines[i];
            EXPECT_EQ(match[2].str(), messages[i]) << row.situation;
        }
        // The file's permissions, not just its content, must match the expected mode.
        EXPECT_EQ(fs::status(url).permissions(), row.fileMode) << row.situation;
        if (!row.exists) {
            EXPECT_EQ(fs::status(directory).permissions(), row.folderMode) << row.situation;
        }
    };
    for (const Case& row : cases) {
        check(row);
    }
}

// The bracketing stamps are taken as strings; every entry's stamp must lie between them.
TEST(InstallLogTest, WritesOneStampedEntryPerCallKeepingPrintableTextAndIndentingLineBreaks) {
    TemporaryFolder folder;
    InstallLog log(folder.path());
    // An empty message, literal tabs, quotes, backslashes and a printf-style "%s", and a line
    // break, each written as they are except the break.
    const std::vector<std::string> messages = {"설치 파일 교체 중…", "", "tab\tquote\" backslash\\ %s", "first\nsecond"};
    std::string before = platform::iso8601Now();
    for (const std::string& message : messages) {
        log.write(message);
    }
    std::string after = platform::iso8601Now();

    std::vector<std::string> lines = linesOf(readFile(log.url()));
    // Four messages give four stamped lines, plus one continuation line for the break in the last.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], "  second") << "a line break in a message continues it on an indented line";
    for (size_t i = 0; i < messages.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, stampedLine)) << lines[i];
        EXPECT_GE(match[1].str(), before);
        EXPECT_LE(match[1].str(), after);
        EXPECT_EQ(match[2].str(), i == 3 ? "first" : messages[i]);
    }
    // The last entry ends with its own line feed, so a later write starts a new line.
    EXPECT_TRUE(readFile(log.url()).ends_with("second\n"));
}

TEST(InstallLogTest, NoMessageCanStartALineThatReadsAsAnotherEntry) {
    // A whole line that would match stampedLine if it ever began a line of the file.
    const std::string forgedStamp = "2026-01-01T00:00:00Z 설치 완료";
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> lines;  // as written after the stamp and its blank
    } cases[] = {
        {"line feed", "1.2.3\n" + forgedStamp, {"1.2.3", "  " + forgedStamp}},
        {"carriage return", "1.2.3\r" + forgedStamp, {"1.2.3\\x0D" + forgedStamp}},
        {"carriage return and line feed", "a\r\nb", {"a\\x0D", "  b"}},
        {"vertical tab, form feed, escape, NUL", std::string("a\v\f\x1B[2J\0b", 9), {"a\\x0B\\x0C\\x1B[2J\\x00b"}},
        {"next line, line and paragraph separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d",
         {"a\\u0085b\\u2028c\\u2029d"}},
        {"bytes that are no UTF-8", "a\x85\xFF" "b", {"a\\x85\\xFFb"}},
        {"tab and backslash kept", "\tpath\\x0D", {"\tpath\\x0D"}},
        {"multi-line failure description",
         "서명이 올바르지 않습니다.\ncodesign: a sealed resource is missing\n  file modified: Contents/Info.plist",
         {"서명이 올바르지 않습니다.", "  codesign: a sealed resource is missing", "    file modified: Contents/Info.plist"}},
        {"trailing line break", "done\n", {"done", "  "}},
    };
    // Each message is followed by "next", so an escape that ate the following entry would show.
    for (const Case& c : cases) {
        TemporaryFolder folder;
        InstallLog log(folder.path());
        log.write(c.message);
        log.write("next");
        std::vector<std::string> lines = linesOf(readFile(log.url()));
        // The message's lines plus the one line of "next".
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << c.name;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, stampedLine)) << c.name;
        EXPECT_EQ(match[2].str(), c.lines[0]) << c.name;
        for (size_t i = 1; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[i], c.lines[i]) << c.name;
            // A continuation always begins with a blank, while a stamp begins with a digit, so no
            // continuation can match stampedLine.
            EXPECT_FALSE(std::regex_search(lines[i], std::regex("^[^ ]"))) << c.name << ": line " << i;
        }
        // The following entry still starts its own line with its own stamp.
        ASSERT_TRUE(std::regex_match(lines.back(), match, stampedLine)) << c.name;
        EXPECT_EQ(match[2].str(), "next") << c.name;
    }
}

// Writing to a log whose file or folder is gone throws nothing and recreates neither.
TEST(InstallLogTest, LinesAreLostSilentlyOnceTheFileIsGone) {
    TemporaryFolder folder;
    InstallLog log(folder / "logs");
    log.write("kept");
    // The file is deleted while the log object still exists, between two writes.
    fs::remove(log.url());
    log.write("lost");
    log.write("lost too");
    EXPECT_FALSE(fs::exists(log.url())) << "a deleted log is not created again";

    // The folder goes too; a write must not create it again either.
    fs::remove_all(folder / "logs");
    log.write("lost with its folder");
    EXPECT_FALSE(fs::exists(folder / "logs"));
}

// Four threads each write 200 lines of over 6,000 bytes into one log.
TEST(InstallLogTest, ConcurrentWritersProduceCompleteLinesInStampOrder) {
    TemporaryFolder folder;
    InstallLog log(folder.path());
    constexpr int threads = 4;
    constexpr int linesPerThread = 200;
    // Long lines, so that a line written in pieces would show up torn.
    const std::string padding(6000, 'x');
    auto message = [&](int thread, int line) {
        return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " + padding;
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; ++i) {
                log.write(message(t, i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < linesPerThread; ++i) {
            expected.insert(message(t, i));
        }
    }
    std::vector<std::string> lines = linesOf(readFile(log.url()));
    // Exactly 800 lines, so no two writes merged into one line and none split across lines.
    ASSERT_EQ(lines.size(), expected.size());
    std::string previousStamp;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, stampedLine)) << line.substr(0, 80);
        // Each message is erased once, so a duplicate or torn line fails here.
        EXPECT_EQ(expected.erase(match[2].str()), 1u) << line.substr(0, 80);
        // Stamps never decrease down the file, so the order of lines matches the order of their
        // stamps.
        EXPECT_GE(match[1].str(), previousStamp) << "stamps follow the order of the lines";
        previousStamp = match[1].str();
    }
}
