/*
 * Tests BundleValidation, which checks an extracted app bundle against the product configuration
 * and the release version. The fixture builds a system root that reports 14.5, with recording
 * versions of codesign and spctl, and a bundle that passes every check; each test then breaks one
 * thing and compares the outcome text. Info.plist and both executables are checked before any tool
 * runs. After that, codesign runs a strict deep verify, the team ID is checked, codesign verifies
 * the requirement, and spctl assesses the bundle; development mode stops after the strict verify.
 * Several tests count the recorded tool calls to show where validation stopped.
 */
#include "install-engine/bundle_validation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include "install-engine/installer_failure.h"
#include "platform/property_list.h"
#include "platform/unicode_text.h"
#include "tests/support/encodings.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_system_root.h"

namespace fs = std::filesystem;
using engine::Cancellation;
using engine::CancellationError;
using engine::InstallerFailure;
using engine::ProductConfiguration;
using Bytes = std::vector<std::uint8_t>;
using testsupport::writeFile;

namespace {

constexpr const char* kCodesign = "/usr/bin/codesign";
constexpr const char* kSpctl = "/usr/sbin/spctl";
// The message shared by every Info.plist entry that fails to match; it already carries the prefix
// that outcome adds.
constexpr const char* kMismatch = "failure: 새 앱의 번들 정보가 배포 정보와 일치하지 않습니다.";
// The exact -R argument expected, built from the team ID and bundle identifier configured in the
// fixture.
const std::string kRequirement =
    "=anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\" and identifier \"dev.tql.quillmere\"";

// Only failures and cancellations become text. Any other exception, such as a property-list or
// system error, propagates so that tests can catch it by type and code.
std::string outcome(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const InstallerFailure& failure) {
        return "failure: " + failure.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

void append32(Bytes& bytes, std::uint32_t value, bool little) {
    for (int i = 0; i < 4; ++i) {
        // The byte shifts for one 32-bit word are 0, 8, 16, 24 when little-endian and 24 down to 0
        // when big-endian.
        int shift = little ? 8 * i : 24 - 8 * i;
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A thin Mach-O header: magic, CPU type, subtype, then padding to a plausible header size.
Bytes thin(std::uint32_t magic, std::uint32_t cpu, bool little, std::uint32_t subtype = 0) {
    Bytes bytes;
    // The magic is always written big-endian as given, so the constant itself picks its byte
    // order; 0xCFFAEDFE lays down a little-endian 64-bit Mach-O magic.
    append32(bytes, magic, false);
    append32(bytes, cpu, little);
    append32(bytes, subtype, little);
    // The header is padded to 32 bytes, the size of a 64-bit Mach-O header.
    bytes.resize(32, 0);
    return bytes;
}

Bytes thinArm64() {
    return thin(0xCFFAEDFE, 0x0100000C, true);
}

// A fat header claiming `count` entries of `entrySize` bytes, with the given CPU types in the
// first entries, cut to `size` bytes when given.
Bytes fat(std::uint32_t magic, std::uint32_t count, std::vector<std::uint32_t> cpus, std::optional<size_t> size = {}) {
    // Byte-swapped fat magics mark a little-endian table; 0xCAFEBABF and its swap mark 32-byte
    // entries, and the other magics mark 20-byte entries.
    bool little = magic == 0xBEBAFECA || magic == 0xBFBAFECA;
    size_t entrySize = magic == 0xCAFEBABF || magic == 0xBFBAFECA ? 32 : 20;
    Bytes bytes;
    append32(bytes, magic, false);
    append32(bytes, count, little);
    for (std::uint32_t cpu : cpus) {
        size_t start = bytes.size();
        append32(bytes, cpu, little);
        bytes.resize(start + entrySize, 0);
    }
    // Without a size, the header is padded to 8 bytes plus count entries, so unlisted entries read
    // as CPU type 0; count 2 with 20-byte entries gives 48 bytes.
    bytes.resize(size.value_or(std::max(bytes.size(), 8 + count * entrySize)), 0);
    return bytes;
}

// A system reporting 14.5.0 with recording signing tools that pass, and a bundle built to pass
// every check; each test breaks one thing.
class BundleValidationTest : public ::testing::Test {
protected:
    // The root reports macOS 14.5, which LSMinimumSystemVersion is compared against.
    BundleValidationTest() : root_("14.5") {
        root_.installRecordingTool(kCodesign);
        root_.installRecordingTool(kSpctl);
        configuration_.appBundleName = "Pendrel.app";
        configuration_.appBundleId = "dev.tql.quillmere";
        configuration_.teamId = "ABCDE12345";
        writeInfo(infoEntries());
        // Both executables the validation looks for are written as thin arm64 images with mode
        // 0750.
        writeExecutable("Contents/MacOS/Pendrel", thinArm64());
        writeExecutable("Contents/Resources/backend/quillmere-back", thinArm64());
    }

    static std::map<std::string, std::string> infoEntries() {
        return {{"CFBundleIdentifier", "<string>dev.tql.quillmere</string>"},
                {"CFBundleShortVersionString", "<string>1.2.3</string>"},
                {"CFBundleExecutable", "<string>Pendrel</string>"},
                {"LSMinimumSystemVersion", "<string>14.0</string>"}};
    }

    static std::string infoXml(const std::map<std::string, std::string>& entries) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        for (const auto& [key, value] : entries) {
            // Values are raw XML fragments, so a case can swap a string for an integer or a real.
            xml += "<key>" + key + "</key>" + value + "\n";
        }
        return xml + "</dict>\n</plist>\n";
    }

    void writeInfo(const std::map<std::string, std::string>& entries, bool binary = false) {
        // The binary form is converted from the same XML, so both encodings carry identical
        // entries.
        writeInfoText(binary ? testsupport::toBinaryPlist(infoXml(entries)) : infoXml(entries));
    }

    void writeInfoText(const std::string& text) {
        fs::create_directories(bundle() / "Contents");
        writeFile(bundle() / "Contents/Info.plist", text);
    }

    void writeExecutable(const std::string& relative, const Bytes& bytes,
                         fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec) {
        fs::path path = bundle() / relative;
        fs::create_directories(path.parent_path());
        writeFile(path, std::string(bytes.begin(), bytes.end()));
        fs::permissions(path, mode);
    }

    fs::path bundle() const { return folder_ / "extracted/Pendrel.app"; }

    // The release version passed here is always 1.2.3; cases that need another version call
    // validate directly.
    std::string validate(const Cancellation& cancellation) {
        return outcome([&] { engine::BundleValidation::validate(bundle(), configuration_, "1.2.3", cancellation); });
    }
    std::string validate() { return validate(Cancellation()); }

    // These are the exact argument lists the recording codesign must receive, in order: the strict
    // deep check, then the requirement check.
    std::vector<std::string> strictCall() const { return {"--verify", "--deep", "--strict", bundle().string()}; }
    std::vector<std::string> requirementCall() const { return {"--verify", "-R", kRequirement, bundle().string()}; }

    testsupport::TestSystemRoot root_;
    testsupport::TemporaryFolder folder_;
    ProductConfiguration configuration_;
};

TEST_F(BundleValidationTest, PassesAGoodBundleAfterRunningTheThreeToolsWithTheirExactArguments) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        // The call logs are cleared before each encoding, so each pass sees exactly its own three
        // calls.
        fs::remove_all(root_.pathOf(kCodesign).string() + ".calls");
        fs::remove_all(root_.pathOf(kSpctl).string() + ".calls");
        writeInfo(infoEntries(), binary);
        EXPECT_EQ(validate(), "ok");
        using Calls = std::vector<std::vector<std::string>>;
        EXPECT_EQ(root_.calls(kCodesign), (Calls{strictCall(), requirementCall()}));
        EXPECT_EQ(root_.calls(kSpctl), (Calls{{"--assess", "--type", "execute", bundle().string()}}));
    }
}

TEST_F(BundleValidationTest, AStringHoldingANulFailsTheCheckThatReadsIt) {
    using namespace std::string_literals;
    // Plain strings for binaryPlistOfStrings, which can embed a NUL that XML text cannot hold.
    const std::vector<std::pair<std::string, std::string>> good = {{"CFBundleIdentifier", "dev.tql.quillmere"},
                                                                   {"CFBundleShortVersionString", "1.2.3"},
                                                                   {"CFBundleExecutable", "Pendrel"},
                                                                   {"LSMinimumSystemVersion", "14.0"}};
    struct Case {
        std::string key;
        std::string value;
        std::string expected;
    } cases[] = {
        {"CFBundleIdentifier", "dev.tql.quillmere\0.evil"s, kMismatch},
        {"CFBundleShortVersionString", "1.2.3\0"s, kMismatch},
        // Written as UTF-16, which the property-list library keeps whole, unlike ASCII.
        {"CFBundleShortVersionString", "1.2.3\0\xC3\xA9"s, kMismatch},
        {"CFBundleExecutable", "Pendrel\0/../../x"s, kMismatch},
        {"LSMinimumSystemVersion", "14.0\0 99"s, "failure: 이 런처는 macOS 14.0\\x00 99 이상이 필요합니다."},
    };
    writeInfoText(testsupport::binaryPlistOfStrings(good));
    // As a baseline, this encoder's list passes, so each failure below comes from the NUL alone.
    ASSERT_EQ(validate(), "ok") << "the encoder's list passes as written";
    for (const Case& c : cases) {
        auto entries = good;
        // Only the one key is replaced; the other keys keep their good values.
        for (auto& entry : entries) {
            if (entry.first == c.key) {
                entry.second = c.value;
            }
        }
        writeInfoText(testsupport::binaryPlistOfStrings(entries));
        // The minimum-version message shows the value with control characters escaped, so the NUL
        // appears as \x00 and the rest of the string is kept.
        EXPECT_EQ(validate(), c.expected) << c.key << " = " << platform::escapeControls(c.value);
    }
}

TEST_F(BundleValidationTest, RefusesInformationThatDoesNotMatchTheRelease) {
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> value;  // nullopt removes the key
        std::string expected;
        std::string version = "1.2.3";  // the manifest's
    };
    // A decomposed e plus combining acute; the release version uses the precomposed é, and the
    // case expects the two to match.
    const std::string nfdVersion = "<string>1.2.3-e\xCC\x81</string>";  // "é" decomposed
    const Case cases[] = {
        {"other identifier", "CFBundleIdentifier", "<string>dev.tql.other</string>", kMismatch},
        {"identifier differing in case", "CFBundleIdentifier", "<string>dev.tql.Quillmere</string>", kMismatch},
        {"identifier a number", "CFBundleIdentifier", "<integer>7</integer>", kMismatch},
        {"identifier missing", "CFBundleIdentifier", std::nullopt, kMismatch},
        {"other version", "CFBundleShortVersionString", "<string>1.2.4</string>", kMismatch},
        {"version missing", "CFBundleShortVersionString", std::nullopt, kMismatch},
        {"executable empty", "CFBundleExecutable", "<string></string>", kMismatch},
        {"executable with slash", "CFBundleExecutable", "<string>MacOS/Pendrel</string>", kMismatch},
        {"executable dot", "CFBundleExecutable", "<string>.</string>", kMismatch},
        {"executable dot dot", "CFBundleExecutable", "<string>..</string>", kMismatch},
        {"executable missing", "CFBundleExecutable", std::nullopt, kMismatch},
        {"executable a number", "CFBundleExecutable", "<real>1.5</real>", kMismatch},
        {"canonically equivalent version", "CFBundleShortVersionString", nfdVersion, "ok", "1.2.3-\xC3\xA9"},
    };
    // Each case runs in both encodings, 13 × 2 = 26 validations.
    for (bool binary : {false, true}) {
        for (const Case& c : cases) {
            auto entries = infoEntries();
            if (c.value) {
                entries[c.key] = *c.value;
            } else {
                entries.erase(c.key);
            }
            writeInfo(entries, binary);
            EXPECT_EQ(outcome([&] {
                          engine::BundleValidation::validate(bundle(), configuration_, c.version, Cancellation());
                      }),
                      c.expected)
                << c.name << (binary ? " (binary)" : " (XML)");
        }
    }
    // A well-formed list whose top level is an array rather than a dictionary gets the mismatch
    // message. It fails before the tools, so the codesign log holds only the two passing
    // equivalent-version runs with two calls each, 2 × 2 = 4.
    writeInfoText("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>dev.tql.quillmere</string></array></plist>");
    EXPECT_EQ(validate(), kMismatch) << "top level an array";
    // Only the equivalent-version case reached the tools.
    EXPECT_EQ(root_.calls(kCodesign).size(), 4u);
}

TEST_F(BundleValidationTest, PassesUnreadableOrMalformedInformationOnUnchanged) {
    // Truncated XML makes the parser throw, and validate lets that error through instead of
    // turning it into a failure message.
    writeInfoText("<plist><dict><key>CFBundleIdentifier</key>");
    EXPECT_THROW(validate(), platform::PropertyListError);
    fs::remove(bundle() / "Contents/Info.plist");
    try {
        validate();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        // A missing Info.plist surfaces as the file system's ENOENT.
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
    EXPECT_TRUE(root_.calls(kCodesign).empty());
}

TEST_F(BundleValidationTest, ComparesTheMinimumSystemVersionNumerically) {
    // Versions are compared part by part as numbers, with missing parts counting as zero: 14.10 is
    // above 14.5, and 14.5.0 equals 14.5.
    const std::pair<std::string, std::string> cases[] = {
        {"<string>14.5</string>", "ok"},
        {"<string>14.5.0</string>", "ok"},
        {"<string>14.4.9</string>", "ok"},
        {"<string>9.9</string>", "ok"},
        {"<string>14.10</string>", "failure: 이 런처는 macOS 14.10 이상이 필요합니다."},
        {"<string>15</string>", "failure: 이 런처는 macOS 15 이상이 필요합니다."},
        {"<string>14.5.1</string>", "failure: 이 런처는 macOS 14.5.1 이상이 필요합니다."},
        {"<integer>99</integer>", "ok"},  // not a string: no check
    };
    for (const auto& [minimum, expected] : cases) {
        auto entries = infoEntries();
        entries["LSMinimumSystemVersion"] = minimum;
        writeInfo(entries);
        EXPECT_EQ(validate(), expected) << minimum;
    }
    auto entries = infoEntries();
    entries.erase("LSMinimumSystemVersion");
    writeInfo(entries);
    // Without the key there is nothing to compare, and validation goes on.
    EXPECT_EQ(validate(), "ok") << "no minimum";
}

TEST_F(BundleValidationTest, RequiresBothExecutablesToBeExecutableArm64Files) {
    const std::string main = "Contents/MacOS/Pendrel";
    const std::string backend = "Contents/Resources/backend/quillmere-back";
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string expected;
    };
    const Case cases[] = {
        // The backend is missing too: the main executable is reported, as it is looked at first.
        {"main without execute bit",
         [&] {
             // With owner read and write only, the main file is present but not executable.
             writeExecutable(main, thinArm64(), fs::perms::owner_read | fs::perms::owner_write);
             fs::remove(bundle() / backend);
         },
         "failure: 새 앱에 실행 파일이 없습니다: " + main},
        {"main a folder", [&] { fs::remove(bundle() / main); fs::create_directory(bundle() / main); },
         "failure: 새 앱에 실행 파일이 없습니다: " + main},
        {"backend missing", [&] { fs::remove(bundle() / backend); },
         "failure: 새 앱에 실행 파일이 없습니다: " + backend},
        {"main x86_64 only", [&] { writeExecutable(main, thin(0xCFFAEDFE, 0x01000007, true)); },
         "failure: arm64 실행 파일이 아닙니다: " + main},
        {"backend x86_64 only", [&] { writeExecutable(backend, thin(0xCFFAEDFE, 0x01000007, true)); },
         "failure: arm64 실행 파일이 아닙니다: " + backend},
        {"backend empty", [&] { writeExecutable(backend, {}); }, "failure: arm64 실행 파일이 아닙니다: " + backend},
        {"backend a link to an arm64 file",
         [&] {
             fs::remove(bundle() / backend);
             // From Contents/Resources/backend, "../../MacOS/Pendrel" reaches the main executable.
             // The case passes, so the link is followed to the arm64 file.
             fs::create_symlink("../../MacOS/Pendrel", bundle() / backend);
         },
         "ok"},
    };
    for (const Case& c : cases) {
        // Both executable folders are rebuilt for each case, so one case's break does not carry
        // into the next.
        fs::remove_all(bundle() / "Contents/MacOS");
        fs::remove_all(bundle() / "Contents/Resources");
        writeExecutable(main, thinArm64());
        writeExecutable(backend, thinArm64());
        c.breakIt();
        EXPECT_EQ(validate(), c.expected) << c.name;
    }
    // Only the link case passes, and it adds its two codesign calls.
    EXPECT_EQ(root_.calls(kCodesign).size(), 2u) << "only the passing case reached the tools";
}

TEST_F(BundleValidationTest, RecognisesArm64CodeInThinAndFatImages) {
    const std::uint32_t arm64 = 0x0100000C;
    const std::uint32_t x86_64 = 0x01000007;
    // Arm64 sits in the first entry, which is complete, yet the case expects false: a table
    // shorter than its count claims is refused as a whole.
    Bytes lateArm64InShortTable = fat(0xCAFEBABF, 3, {arm64}, 100);  // 8 + 3 × 32 = 104 bytes needed
    struct Case {
        const char* name;
        Bytes probe;
        bool expected;
    };
    const Case cases[] = {
        {"thin arm64, little-endian", thin(0xCFFAEDFE, arm64, true), true},
        {"thin arm64, big-endian", thin(0xFEEDFACF, arm64, false), true},
        {"thin 32-bit magic, big-endian", thin(0xFEEDFACE, arm64, false), true},
        {"thin 32-bit magic, little-endian", thin(0xCEFAEDFE, arm64, true), true},
        {"arm64e (another subtype)", thin(0xCFFAEDFE, arm64, true, 2), true},
        {"x86_64 only", thin(0xCFFAEDFE, x86_64, true), false},
        {"CPU type in the wrong byte order", thin(0xCFFAEDFE, arm64, false), false},
        {"magic then nothing", {0xCF, 0xFA, 0xED, 0xFE}, false},
        {"fewer than four bytes", {0xCF, 0xFA, 0xED}, false},
        {"empty", {}, false},
        {"not an image", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'}, false},
        {"fat, 0 entries", fat(0xCAFEBABE, 0, {}), false},
        {"fat, 129 entries", fat(0xCAFEBABE, 129, {arm64}), false},
        {"fat, 128 entries, arm64 last", [&] {
             // 127 x86_64 entries come before arm64. Since 128 entries are accepted while 129 are
             // refused, the search must reach the last allowed entry.
             std::vector<std::uint32_t> cpus(127, x86_64);
             cpus.push_back(arm64);
             return fat(0xBFBAFECA, 128, cpus);
         }(), true},
        {"fat, arm64 second of two 20-byte entries", fat(0xCAFEBABE, 2, {x86_64, arm64}), true},
        {"fat, x86_64 only", fat(0xCAFEBABE, 2, {x86_64, x86_64}), false},
        {"fat, 32-byte entries, arm64 second", fat(0xCAFEBABF, 2, {x86_64, arm64}), true},
        {"fat, 32-byte table cut short", lateArm64InShortTable, false},
        {"fat, same table complete", fat(0xCAFEBABF, 3, {arm64}, 104), true},
        {"fat, little-endian header", fat(0xBEBAFECA, 1, {arm64}), true},
        {"fat, little-endian magic over a big-endian table", [&] {
             // The table is built big-endian and then given the little-endian magic, so the
             // header's byte order no longer matches the table.
             Bytes bytes = fat(0xCAFEBABE, 1, {arm64});
             bytes[0] = 0xBE, bytes[1] = 0xBA, bytes[2] = 0xFE, bytes[3] = 0xCA;  // count 1 read as 0x01000000
             return bytes;
         }(), false},
        {"fat, no count", {0xCA, 0xFE, 0xBA, 0xBE, 0x00}, false},
    };
    for (const Case& c : cases) {
        // containsArm64 works on bytes alone and needs no bundle or tools.
        EXPECT_EQ(engine::BundleValidation::containsArm64(c.probe), c.expected) << c.name;
    }
}

TEST_F(BundleValidationTest, DevelopmentModeStopsAfterTheStrictCheck) {
    const std::optional<std::string> teamIds[] = {std::nullopt, "bad"};
    for (const auto& teamId : teamIds) {
        // A missing or malformed team ID does not matter in development mode, because the team ID
        // check comes after the strict check, where development mode stops.
        configuration_.development = true;
        configuration_.teamId = teamId;
        EXPECT_EQ(validate(), "ok") << teamId.value_or("(none)");
    }
    // One strict call per loop pass, with no requirement call and no spctl run.
    EXPECT_EQ(root_.calls(kCodesign), (std::vector<std::vector<std::string>>{strictCall(), strictCall()}));
    EXPECT_TRUE(root_.calls(kSpctl).empty());
}

TEST_F(BundleValidationTest, RefusesAMalformedTeamIdAfterTheStrictCheck) {
    // The valid form is ten characters like ABCDE12345. Each case breaks it: missing, empty, nine
    // or eleven characters, lowercase, a trailing newline, a hyphen, or a full-width A.
    const std::optional<std::string> teamIds[] = {std::nullopt,   "",           "ABCDE1234",     "ABCDE123456",
                                                  "abcde12345",   "ABCDe12345", "ABCDE1234\n",   "ABCDE12345\n",
                                                  "ABCDE-2345",   "ＡBCDE12345"};
    for (const auto& teamId : teamIds) {
        configuration_.teamId = teamId;
        EXPECT_EQ(validate(), "failure: 배포 Team ID가 올바르지 않습니다.") << teamId.value_or("(none)");
    }
    // One codesign call per team ID shows that the strict check ran before the team ID was
    // refused.
    EXPECT_EQ(root_.calls(kCodesign).size(), std::size(teamIds)) << "the strict check alone ran";
    EXPECT_TRUE(root_.calls(kSpctl).empty());
}

TEST_F(BundleValidationTest, ReportsToolFailuresEachInItsOwnWay) {
    const std::string composed = "failure: 다운로드한 앱 1.2.3의 배포 서명이 올바르지 않습니다. Team ID ABCDE12345의 "
                                 "Developer ID 서명과 공증을 완료한 앱을 다시 배포해야 합니다.\n";
    struct Case {
        const char* name;
        std::string codesign;  // script body
        int spctlStatus;
        std::string expected;
        size_t spctlRuns;
    };
    // The tool's output becomes the failure text, prefixed with the tool name. A requirement
    // failure is appended to the composed release message, and spctl runs only when both codesign
    // checks pass.
    const Case cases[] = {
        {"strict check fails", "echo 'invalid signature'; exit 1", 0, "failure: codesign: invalid signature\n", 0},
        {"requirement not met", "[ \"$2\" = -R ] && { echo 'not satisfied' >&2; exit 3; }; exit 0", 0,
         composed + "codesign: not satisfied\n", 0},
        {"assessment rejects", "exit 0", 1, "failure: spctl: rejected\n", 1},
    };
    for (const Case& c : cases) {
        // installScript replaces codesign for this case, and the spctl log is cleared so that
        // spctlRuns counts only this case's runs.
        root_.installScript(kCodesign, c.codesign);
        fs::remove_all(root_.pathOf(kSpctl).string() + ".calls");
        // spctl exits with the case's status and prints "rejected".
        root_.setBehaviour(kSpctl, c.spctlStatus, "rejected\n");
        EXPECT_EQ(validate(), c.expected) << c.name;
        EXPECT_EQ(root_.calls(kSpctl).size(), c.spctlRuns) << c.name;
    }
}

TEST_F(BundleValidationTest, FailsClosedWhenTheSigningToolIsMissing) {
    // With codesign removed, validation throws a system error for ENOENT instead of passing.
    fs::remove(root_.pathOf(kCodesign));
    try {
        validate();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
}

TEST_F(BundleValidationTest, RequirementCheckThatCannotStartGivesTheComposedMessage) {
    // The strict check passes and takes the tool away, so the requirement check cannot start.
    root_.installScript(kCodesign, "rm \"$0\"");
    // The start failure text follows the composed message after a newline.
    EXPECT_EQ(validate(), "failure: 다운로드한 앱 1.2.3의 배포 서명이 올바르지 않습니다. Team ID ABCDE12345의 "
                          "Developer ID 서명과 공증을 완료한 앱을 다시 배포해야 합니다.\ncannot start " +
                              root_.pathOf(kCodesign).string() + ": No such file or directory");
}

TEST_F(BundleValidationTest, CancellationEndsValidationAsCancellation) {
    Cancellation before;
    before.cancel();
    // With the cancellation already set, validation ends without any codesign call.
    EXPECT_EQ(validate(before), "cancelled") << "set before the executables are read";
    EXPECT_TRUE(root_.calls(kCodesign).empty());

    // The requirement check hangs until it is terminated; the cancellation, not the composed
    // signature message, ends validation.
    root_.installScript(kCodesign, "[ \"$2\" = -R ] || exit 0\nwhile :; do sleep 0.05; done");
    Cancellation during;
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        // The cancel arrives after 300 ms, while the requirement check is running.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        during.cancel();
    });
    std::string result = validate(during);
    canceller.join();
    EXPECT_EQ(result, "cancelled");
    // Finishing within 2 seconds shows that the running tool is stopped soon after cancellation
    // rather than waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(root_.calls(kSpctl).empty());
}

}  // namespace
