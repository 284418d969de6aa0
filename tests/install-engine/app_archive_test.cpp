/*
 * Tests AppArchive::extract end to end on real gzipped tars built with Python, gzip and tar, each
 * run in a fresh Extraction folder. `outcome` turns a normal return or a thrown error into one
 * string, so a test compares the error's kind and message in one step. Afterwards,
 * `writtenOutside` walks the folder to check that only the target changed. The tests fix the
 * progress reports and their fractions, the order in which tar errors, entry rules and
 * cancellation take effect, the decoded-size cap, the preconditions on the target, and the refusal
 * of each archive in the hostile corpus.
 */
#include "install-engine/app_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "install-engine/gzip_decoder.h"
#include "install-engine/installer_failure.h"
#include "install-engine/tar_reader.h"
#include "tests/support/release_builder.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::Cancellation;
using engine::InstallProgress;
using testsupport::TemporaryFolder;

namespace {

// The default cap is 8 × 2^30 = 8589934592 bytes, so only runs that pass a smaller cap can reach
// the limit.
constexpr std::uint64_t eightGiB = 8ULL << 30;

// The hostile corpus, written once per test program.
const fs::path& corpus() {
    // A function-local static builds the corpus on first use only, and the folder it owns lives
    // until the program exits, so every case reads the same files.
    static std::unique_ptr<TemporaryFolder> folder = [] {
        auto made = std::make_unique<TemporaryFolder>();
        testsupport::runShell("python3 " + testsupport::shellQuote(ZEPHRANE_TEST_SUPPORT_DIR "/hostile_archives.py") +
                              " " + testsupport::shellQuote(made->path()));
        return made;
    }();
    return folder->path();
}

// The error's kind and text, so that one comparison checks both.
std::string outcome(const std::function<void()>& action) {
    try {
        // An exception of any other kind leaves this function, so gtest reports it as a failure
        // instead of a string.
        action();
    } catch (const engine::InstallerFailure& failure) {
        return "InstallerFailure: " + failure.message();
    } catch (const engine::CancellationError&) {
        return "CancellationError";
    } catch (const engine::GzipError& error) {
        return std::string("GzipError: ") + error.what();
    } catch (const engine::ArchiveError& error) {
        return std::string("ArchiveError: ") + error.what();
    } catch (const std::system_error& error) {
        // Only the error number's strerror text is kept, so the comparison does not depend on how
        // system_error builds its what() message.
        return "system_error: " + std::string(std::strerror(error.code().value()));
    }
    return "ok";
}

// One extraction in a fresh folder that also holds an "outside" folder beside the target, so
// that a walk can prove nothing was written anywhere but in the target.
struct Extraction {
    TemporaryFolder folder;
    // Declared after `folder` so that it is initialised from the folder's path; members are
    // initialised in declaration order.
    fs::path target = folder / "extracted";
    std::vector<InstallProgress> reports;
    Cancellation cancellation;

    Extraction() {
        fs::create_directory(folder / "outside");
        // Set explicitly because create_directory applies the umask, and writtenOutside expects
        // exactly 0755.
        fs::permissions(folder / "outside", fs::perms(0755));
    }

    std::string run(const fs::path& archive, std::uint64_t maxBytes = eightGiB) {
        // Captures by reference, so the reports collect in this Extraction and a cancellation
        // requested by the test before `run` takes effect.
        return outcome([&] {
            engine::AppArchive::extract(archive, target, "Pendrel.app", cancellation, maxBytes,
                                        [&](const InstallProgress& report) { reports.push_back(report); });
        });
    }

    // Paths in the folder that are neither the target, anything in it, nor the untouched "outside".
    std::vector<std::string> writtenOutside() const {
        std::vector<std::string> strays;
        for (auto it = fs::recursive_directory_iterator(folder.path()); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            // The trailing "/" keeps a sibling such as "extracted2" from counting as part of the
            // target.
            if (path == target || path.string().starts_with(target.string() + "/")) {
                continue;
            }
            // "outside" itself is expected, but nothing beneath it is, so a file written into it
            // appears as a stray.
            if (path != folder / "outside") {
                strays.push_back(path.string());
            }
        }
        struct stat status {};
        // lstat rather than stat, so "outside" replaced by a symbolic link also counts as changed,
        // as does any mode other than exactly 0755.
        if (::lstat((folder / "outside").c_str(), &status) != 0 || (status.st_mode & 07777) != 0755) {
            strays.push_back("outside: mode changed");
        }
        return strays;
    }
};

// Runs a Python program that writes a tar payload to the path in sys.argv[1] (with `tarfile`,
// `io` and `sys` imported), and gzips that payload into `folder`/NAME.tar.gz.
fs::path gzippedTar(const fs::path& folder, const std::string& name, const std::string& program) {
    const fs::path script = folder / (name + ".py");
    const fs::path tar = folder / (name + ".tar");
    // The imports are prepended, so each program body can use io, sys and tarfile directly.
    testsupport::writeFile(script, "import io, sys, tarfile\n" + program);
    // gzip -n omits the original name and time stamp and replaces NAME.tar with NAME.tar.gz, the
    // path returned.
    testsupport::runShell("python3 " + testsupport::shellQuote(script) + " " + testsupport::shellQuote(tar) +
                          " && gzip -n " + testsupport::shellQuote(tar));
    return folder / (name + ".tar.gz");
}

}  // namespace

TEST(AppArchiveTest, ExtractsAReleaseAndReportsProgressUpToOne) {
    TemporaryFolder source;
    testsupport::buildReleaseArchive(source / "release.tar.gz", {});
    Extraction extraction;
    ASSERT_EQ(extraction.run(source / "release.tar.gz"), "ok");

    const fs::path bundle = extraction.target / "Pendrel.app";
    EXPECT_EQ(testsupport::readFile(bundle / "Contents/Resources/version.txt"), "1.0.0\n");
    EXPECT_EQ(fs::read_symlink(bundle / "Contents/Frameworks/Engine.framework/Versions/Current"), "A");
    EXPECT_EQ(fs::status(bundle / "Contents/MacOS/Pendrel").permissions(), fs::perms(0755));
    std::vector<fs::path> top;
    for (const auto& entry : fs::directory_iterator(extraction.target)) {
        top.push_back(entry.path().filename());
    }
    EXPECT_EQ(top, std::vector<fs::path>{"Pendrel.app"});
    EXPECT_EQ(extraction.writtenOutside(), std::vector<std::string>{});

    const auto& reports = extraction.reports;
    // At least four reports: decoding, placing at 0, one or more per-entry reports, and
    // completion.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front(), InstallProgress("압축 해제 중…", std::nullopt, false));
    EXPECT_EQ(reports[1], InstallProgress("앱 파일 배치 중…", 0.0, false));
    for (size_t i = 2; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].message(), "앱 파일 배치 중…") << i;
        // Per-entry reports stay at or below 0.99 and never decrease; only the completion report
        // reaches 1.0.
        EXPECT_LE(*reports[i].fraction(), 0.99) << i;
        EXPECT_GE(*reports[i].fraction(), *reports[i - 1].fraction()) << i;
        EXPECT_FALSE(reports[i].critical()) << i;
    }
    EXPECT_EQ(reports.back(), InstallProgress("앱 파일 배치 완료", 1.0, false));
}

// The fraction after an entry is the share of the tar consumed up to the end of that entry's data
// (its padding at most), not how far the file has been read ahead.
TEST(AppArchiveTest, ReportsTheShareOfTheTarConsumedAfterEachEntry) {
    TemporaryFolder source;
    const fs::path archive = gzippedTar(source.path(), "three", R"(
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as tar:
    directory = tarfile.TarInfo("Pendrel.app")
    directory.type = tarfile.DIRTYPE
    directory.mode = 0o755
    tar.addfile(directory)
    for n in range(3):
        info = tarfile.TarInfo("Pendrel.app/f%d" % n)
        info.size = 200000
        tar.addfile(info, io.BytesIO(bytes([n]) * info.size))
)");
    testsupport::runShell("gzip -dc " + testsupport::shellQuote(archive) + " > " +
                          testsupport::shellQuote(source / "three.tar"));
    // Fractions are measured against the whole decoded tar, so its size is the denominator.
    const double total = static_cast<double>(fs::file_size(source / "three.tar"));

    Extraction extraction;
    ASSERT_EQ(extraction.run(archive), "ok");
    const auto& reports = extraction.reports;
    // Seven reports: decoding, placing at 0, one each for the directory and the three files, and
    // completion.
    ASSERT_EQ(reports.size(), 7u);
    // Each entry: one 512-byte header, then the data padded to a multiple of 512 bytes.
    struct Bound {
        std::uint64_t dataEnd, paddedEnd;
    };
    // The directory is a bare header ending at 512. The first file's header ends at 1024, its
    // 200000 data bytes end at 201024, and its padding to 391 × 512 = 200192 bytes ends at 201216.
    const std::vector<Bound> bounds = {{512, 512}, {1024 + 200000, 1024 + 200192},
                                       {201216 + 512 + 200000, 201216 + 512 + 200192},
                                       {402432 + 512 + 200000, 402432 + 512 + 200192}};
    for (size_t i = 0; i < bounds.size(); ++i) {
        const InstallProgress& report = reports[2 + i];
        EXPECT_EQ(report.message(), "앱 파일 배치 중…") << i;
        ASSERT_TRUE(report.fraction().has_value()) << i;
        // Each fraction must lie between the end of the entry's data and the end of its padding,
        // with both bounds capped at 0.99.
        EXPECT_GE(*report.fraction(), std::min(static_cast<double>(bounds[i].dataEnd) / total, 0.99)) << i;
        EXPECT_LE(*report.fraction(), std::min(static_cast<double>(bounds[i].paddedEnd) / total, 0.99)) << i;
    }
}

// The next entry is read before the cancellation is looked at: when the tar breaks off in the
// next header and the attempt is cancelled, the tar's own error is what the caller sees.
TEST(AppArchiveTest, ReadsTheNextEntryBeforeCheckingTheCancellation) {
    TemporaryFolder source;
    // The first entry is kept whole (a header plus 3 bytes padded to 512, so 1024 bytes), followed
    // by only 100 bytes of the second header.
    const fs::path archive = gzippedTar(source.path(), "cut", R"(
out = io.BytesIO()
with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
    for name in ("Pendrel.app/a", "Pendrel.app/b"):
        info = tarfile.TarInfo(name)
        info.size = 3
        tar.addfile(info, io.BytesIO(b"abc"))
open(sys.argv[1], "wb").write(out.getvalue()[:1024 + 100])
)");
    Extraction extraction;
    std::string result = outcome([&] {
        engine::AppArchive::extract(archive, extraction.target, "Pendrel.app", extraction.cancellation, eightGiB,
                                    [&](const InstallProgress& report) {
                                        extraction.reports.push_back(report);
                                        // Cancels at the first report with a fraction above zero,
                                        // the one made after entry "a"; the cut header must still
                                        // be read before the cancellation is checked.
                                        if (report.fraction() && *report.fraction() > 0.0) {
                                            extraction.cancellation.cancel();
                                        }
                                    });
    });
    EXPECT_EQ(result, "ArchiveError: Truncated tar archive");
    // Decoding, placing at 0, and the report after "a"; no completion report follows the error.
    EXPECT_EQ(extraction.reports.size(), 3u);
    // The entry placed before the error is still in the target.
    EXPECT_EQ(testsupport::readFile(extraction.target / "Pendrel.app/a"), "abc");
    EXPECT_FALSE(fs::exists(extraction.target / ".payload.tar"));
}

// An entry whose data breaks off is a broken tar before it is anything else: the tar's error wins
// over the entry's rules and over a cancellation, as the whole entry is read before either is
// looked at.
TEST(AppArchiveTest, AnEntryCutShortIsATarErrorFirst) {
    const struct {
        const char* name;
        bool cancelled;
    } cases[] = {{"Other.app/x", false}, {"Pendrel.app/x", true}};
    for (const auto& c : cases) {
        TemporaryFolder source;
        // Only 100 of the entry's 1000 data bytes follow its 512-byte header.
        const fs::path archive = gzippedTar(source.path(), "cut", std::string(R"(
out = io.BytesIO()
with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
    info = tarfile.TarInfo(")") + c.name + R"(")
    info.size = 1000
    tar.addfile(info, io.BytesIO(b"x" * info.size))
open(sys.argv[1], "wb").write(out.getvalue()[:512 + 100])
)");
        Extraction extraction;
        std::string result = outcome([&] {
            engine::AppArchive::extract(archive, extraction.target, "Pendrel.app", extraction.cancellation, eightGiB,
                                        [&](const InstallProgress& report) {
                                            if (c.cancelled && report.fraction()) {
                                                extraction.cancellation.cancel();
                                            }
                                        });
        });
        EXPECT_EQ(result, "ArchiveError: Truncated tar archive") << c.name;
        // Nothing of the cut entry remains; is_empty also requires that the target exists.
        EXPECT_TRUE(fs::is_empty(extraction.target)) << c.name;
    }
}

TEST(AppArchiveTest, RefusesATargetThatExistsAndNeedsItsParent) {
    TemporaryFolder source;
    testsupport::buildReleaseArchive(source / "release.tar.gz", {});
    {
        Extraction extraction;
        fs::create_directory(extraction.target);
        EXPECT_EQ(extraction.run(source / "release.tar.gz"), "InstallerFailure: 압축 해제 경로가 이미 존재합니다.");
        // The existing target is refused and left untouched.
        EXPECT_TRUE(fs::is_empty(extraction.target));
    }
    {
        Extraction extraction;
        // A dangling link as the target is refused without creating the folder it points to.
        fs::create_symlink(extraction.folder / "missing", extraction.target);
        EXPECT_EQ(extraction.run(source / "release.tar.gz"),
                  "InstallerFailure: 심볼릭 링크 경로는 사용할 수 없습니다: " + extraction.target.string());
        EXPECT_FALSE(fs::exists(extraction.folder / "missing"));
    }
    {
        Extraction extraction;
        // A missing parent surfaces as ENOENT from the file system, not as an InstallerFailure.
        extraction.target = extraction.folder / "missing/extracted";
        EXPECT_EQ(extraction.run(source / "release.tar.gz"), "system_error: " + std::string(std::strerror(ENOENT)));
    }
}

TEST(AppArchiveTest, CapsTheDecodedSizeAtExactlyMaxBytes) {
    TemporaryFolder source;
    testsupport::buildReleaseArchive(source / "release.tar.gz", {});
    std::uint64_t decoded = 0;
    {
        testsupport::runShell("gzip -dc " + testsupport::shellQuote(source / "release.tar.gz") + " > " +
                              testsupport::shellQuote(source / "release.tar"));
        // The exact decoded tar size, the quantity the cap is compared with.
        decoded = fs::file_size(source / "release.tar");
    }
    Extraction exact;
    EXPECT_EQ(exact.run(source / "release.tar.gz", decoded), "ok");
    Extraction over;
    // The cap is inclusive: a cap equal to the decoded size passes, and one byte less fails.
    EXPECT_EQ(over.run(source / "release.tar.gz", decoded - 1), "InstallerFailure: 압축 해제 크기 제한 초과");
    EXPECT_TRUE(fs::is_empty(over.target));
    // Only the decoding report is made, so the cap stops the run during decoding, before any entry
    // is placed.
    EXPECT_EQ(over.reports.size(), 1u);
}

TEST(AppArchiveTest, HonoursCancellationBeforeDuringAndAfterDecoding) {
    TemporaryFolder source;
    testsupport::buildReleaseArchive(source / "release.tar.gz", {.fillerBytes = 1 << 20});
    {
        Extraction extraction;
        // Cancelled before the call, so not even the target is created.
        extraction.cancellation.cancel();
        EXPECT_EQ(extraction.run(source / "release.tar.gz"), "CancellationError");
        EXPECT_FALSE(fs::exists(extraction.target));
    }
    // A report is the moment to cancel: the next cancellation point must end the extraction.
    for (const std::string moment : {"압축 해제 중…", "앱 파일 배치 중…"}) {
        Extraction extraction;
        std::vector<InstallProgress> reports;
        bool cancelled = false;
        std::string result = outcome([&] {
            engine::AppArchive::extract(source / "release.tar.gz", extraction.target, "Pendrel.app",
                                        extraction.cancellation, eightGiB, [&](const InstallProgress& report) {
                                            reports.push_back(report);
                                            // `cancelled` ensures the cancel happens once, at the
                                            // first report carrying that message.
                                            if (report.message() == moment && !cancelled) {
                                                cancelled = true;
                                                extraction.cancellation.cancel();
                                            }
                                        });
        });
        EXPECT_EQ(result, "CancellationError") << moment;
        // The cancelling report is the last one, so no report follows it before the cancellation
        // point ends the run.
        EXPECT_EQ(reports.back().message(), moment);
        // is_empty requires the target to exist, so this checks that it was created and that
        // nothing of the release is left in it.
        EXPECT_TRUE(fs::is_empty(extraction.target)) << moment;
    }
}

TEST(AppArchiveTest, AnEmptyPayloadGivesAnEmptyTarget) {
    TemporaryFolder source;
    // Zero bytes of tar payload, gzipped.
    testsupport::runShell("printf '' | gzip > " + testsupport::shellQuote(source / "empty.tar.gz"));
    Extraction extraction;
    EXPECT_EQ(extraction.run(source / "empty.tar.gz"), "ok");
    EXPECT_TRUE(fs::is_empty(extraction.target));
    // Decoding, placing at 0, and completion at 1; with no entries there is no per-entry report.
    ASSERT_EQ(extraction.reports.size(), 3u);
    EXPECT_EQ(extraction.reports[1], InstallProgress("앱 파일 배치 중…", 0.0, false));
    EXPECT_EQ(extraction.reports[2], InstallProgress("앱 파일 배치 완료", 1.0, false));
}

TEST(AppArchiveTest, ReadsOnlyTheFirstGzipMember) {
    TemporaryFolder source;
    testsupport::buildReleaseArchive(source / "first.tar.gz", {});
    fs::create_directories(source / "second/Pendrel.app");
    testsupport::writeFile(source / "second/Pendrel.app/extra", "x");
    // A second gzip member holding "extra" is appended; reading past the first member would place
    // that file.
    testsupport::runShell("tar -C " + testsupport::shellQuote(source / "second") + " -czf " +
                          testsupport::shellQuote(source / "second.tar.gz") + " Pendrel.app && cat " +
                          testsupport::shellQuote(source / "second.tar.gz") + " >> " +
                          testsupport::shellQuote(source / "first.tar.gz"));
    Extraction extraction;
    EXPECT_EQ(extraction.run(source / "first.tar.gz"), "ok");
    EXPECT_FALSE(fs::exists(extraction.target / "Pendrel.app/extra"));
    EXPECT_TRUE(fs::exists(extraction.target / "Pendrel.app/Contents/Info.plist"));
}

TEST(AppArchiveTest, RefusesEveryHostileArchiveAndWritesNothingOutside) {
    const std::string unsafe = "InstallerFailure: 안전하지 않은 압축 항목: ";
    const std::string escape = "InstallerFailure: 번들 외부를 가리키는 심볼릭 링크";
    const std::string link = "InstallerFailure: 심볼릭 링크 경로는 사용할 수 없습니다: ";
    const std::string cap = "InstallerFailure: 압축 해제 크기 제한 초과";
    const std::string b = "Pendrel.app";
    struct Case {
        std::string name;
        std::string expected;  // "{target}" stands for the extraction target's path
    };
    // Each name is a file NAME.tar.gz in the corpus folder, and each expected string is compared
    // with the whole outcome text.
    const std::vector<Case> cases = {
        {"dotdot", unsafe + b + "/../outside/evil"},
        {"dot_component", unsafe + b + "/./x"},
        {"leading_dot", unsafe + "./" + b + "/x"},
        {"absolute", unsafe + "/" + b + "/x"},
        {"backslash", unsafe + b + "\\..\\..\\outside\\evil"},
        {"other_bundle", unsafe + "Other.app/x"},
        {"case_differs", unsafe + "pendrel.app/x"},
        {"pax_path_escape", unsafe + b + "/../outside/evil"},
        // The message holds the whole name; what() ends at its NUL.
        {"pax_path_nul", unsafe + b + "/a"},
        {"pax_linkpath_escape", escape},
        {"gnu_longname_escape", unsafe + b + "/" + std::string(120, 'a') + "/../../../outside/evil"},
        {"gnu_longlink_escape", escape},
        {"pax_size_disagrees", "ArchiveError: Truncated tar archive"},
        {"link_escape", escape},
        {"link_through_root", escape},
        {"link_chain_write", link + "{target}/" + b + "/par"},
        {"link_chain_escape", escape},
        {"link_then_write", link + "{target}/" + b + "/Contents/Lib"},
        {"directory_over_link", "InstallerFailure: 중복 압축 항목: " + b + "/par/"},
        {"directory_below_link", link + "{target}/" + b + "/par"},
        {"link_as_root", "InstallerFailure: 앱 루트는 심볼릭 링크일 수 없습니다."},
        {"hard_link", unsafe + b + "/h"},
        {"char_device", unsafe + b + "/c"},
        {"block_device", unsafe + b + "/b"},
        {"fifo", unsafe + b + "/p"},
        {"contiguous", unsafe + b + "/c"},
        {"unknown_type", unsafe + b + "/u"},
        {"pax_unknown_type", unsafe + b + "/" + std::string(120, 'u')},
        {"gnu_sparse_type", unsafe + b + "/s"},
        {"nfc_nfd_duplicate", "InstallerFailure: 중복 압축 항목: " + b + "/e\u0301"},
        {"double_slash_duplicate", "InstallerFailure: 중복 압축 항목: " + b + "//a/"},
        {"file_then_child", "InstallerFailure: 압축 항목 경로가 디렉터리가 아닙니다."},
        {"sizes_past_cap", cap},
        // A size past the cap cannot be backed by data within the decoded cap: the entry breaks
        // off, and a broken tar is reported before the entry's size is weighed.
        {"pax_size_past_cap", "ArchiveError: Truncated tar archive"},
        {"pax_sparse", unsafe + b + "/sparse"},
        {"truncated_tar", "ArchiveError: Truncated tar archive"},
        {"gzip_bomb", cap},
        {"truncated_gzip", "GzipError: unexpected end of file"},
        {"bad_crc", "GzipError: incorrect data check"},
        {"bad_length", "GzipError: incorrect data check"},
        {"bad_header_crc", "GzipError: header crc mismatch"},
        {"reserved_flag", "GzipError: unknown header flags set"},
        {"nested_gzip", "ArchiveError: Unrecognized archive format"},
        {"not_gzip", "GzipError: incorrect header check"},
        {"zlib_wrapper", "GzipError: incorrect header check"},
    };
    for (const Case& c : cases) {
        Extraction extraction;
        std::string expected = c.expected;
        // Only the first "{target}" is replaced; no expected message holds more than one.
        if (auto at = expected.find("{target}"); at != std::string::npos) {
            expected.replace(at, 8, extraction.target.string());
        }
        // Every case runs with a cap of 1 << 20 = 1048576 bytes; the "sizes_past_cap" and
        // "gzip_bomb" cases expect to exceed it.
        EXPECT_EQ(extraction.run(corpus() / (c.name + ".tar.gz"), 1 << 20), expected) << c.name;
        EXPECT_EQ(extraction.writtenOutside(), std::vector<std::string>{}) << c.name;
        EXPECT_FALSE(fs::exists(extraction.target / ".payload.tar")) << c.name;
        // No entry's mode reached the target itself, through a link or otherwise.
        EXPECT_EQ(fs::status(extraction.target).permissions(), fs::perms(0700)) << c.name;
    }
}
