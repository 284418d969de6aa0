/*
 * Checks how ProductConfiguration reads config.json from a resources folder, applies command-line
 * arguments, validates its values in a fixed rule order and encodes itself back to JSON. Each test
 * starts from a valid file or configuration, changes one thing, and compares the outcome with an
 * exact string: the message of a thrown InstallerFailure, the text of a JSON or system error
 * passed through unchanged, or the "(passes)" sentinel. Together the tests fix the order load
 * follows: read and decode the file, walk the arguments, then validate, so the earliest failure is
 * the one reported. Table rows are labelled through SCOPED_TRACE or streamed text.
 */
#include "install-engine/product_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "install-engine/installer_failure.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using engine::InstallerFailure;
using engine::ProductConfiguration;
// Ordered, so that a file lists its keys as written.
using json = nlohmann::ordered_json;
using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Sentinel returned by verdict when nothing throws; it must differ from every failure message so a
// pass is never mistaken for a failure.
const std::string passes = "(passes)";
// Expected failure messages, one per validation rule, compared verbatim with
// InstallerFailure::message(), so any change to the engine's wording must be made here too.
const std::string unsupportedTarget = "지원하지 않는 설치 대상입니다.";
const std::string badBundleId = "잘못된 앱 식별자입니다.";
const std::string notHttps = "업데이트 주소는 HTTPS여야 합니다.";
const std::string badKey = "업데이트 공개 키가 올바르지 않습니다.";
const std::string noTeamId = "배포 서명 Team ID가 없습니다.";
const std::string badInstance = "잘못된 인스턴스 ID입니다.";
const std::string badShortcut = "잘못된 바로가기 앱 이름입니다.";

const std::string hangul = "\uac00";                   // 가, three bytes
const std::string hangulDecomposed = "\u1100\u1161";  // the same syllable as two jamo, six bytes

// Builds text by concatenation to hit byte limits exactly: repeated(hangul, 66) is 66 × 3 = 198
// bytes.
std::string repeated(const std::string& text, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// A "config.json" whose every value passes its rule.
json validFile() {
    // Keys are listed in the order encode writes them, so validFile().dump() doubles as the
    // expected encoding; development false together with a present teamId keeps the Team ID rule
    // satisfied.
    return {
        {"title", "Pendrel"},
        {"tagline", "런처를 설치합니다"},
        {"windowTitle", "Pendrel 설치"},
        {"instanceId", "alpha"},
        {"appBundleName", "Pendrel.app"},
        {"appBundleId", "dev.tql.quillmere"},
        {"manifestURL", "https://updates.example.com/manifest.json"},
        {"publicKey", "UldRS0VZ"},
        {"teamId", "ABCDE12345"},
        {"development", false},
        {"launcherBundleName", "Pendrel Alpha.app"},
    };
}

// Every validate and command-line case starts from this decoded valid file, so each case changes
// only what it means to test.
ProductConfiguration validConfiguration() {
    return ProductConfiguration::decode(validFile().dump());
}

// The message of the first failing rule, or "(passes)".
std::string verdict(const std::function<void()>& action) {
    try {
        action();
        return passes;
    } catch (const InstallerFailure& failure) {
        return failure.message();
    }
}

// Applies the change to a fresh valid configuration and then reports validate()'s verdict; the
// change runs outside verdict, so an exception thrown by it is not turned into a message.
std::string validateWith(const std::function<void(ProductConfiguration&)>& change) {
    ProductConfiguration configuration = validConfiguration();
    change(configuration);
    return verdict([&] { configuration.validate(); });
}

// Owns a temporary folder holding a single config.json with the given text, used as the resources
// directory passed to load; the files last as long as this object.
class ResourcesFolder {
public:
    explicit ResourcesFolder(const std::string& contents) { writeFile(folder_ / "config.json", contents); }
    const fs::path& path() const { return folder_.path(); }
    // With no arguments the file alone decides the instance.
    ProductConfiguration load(const std::vector<std::string>& arguments = {}) const {
        return ProductConfiguration::load(folder_.path(), arguments);
    }

private:
    TemporaryFolder folder_;
};

}  // namespace

TEST(ProductConfigurationTest, LoadsTheFileAndAppliesTheCommandLine) {
    ResourcesFolder resources(validFile().dump());
    // "-psn_0_1234" is skipped by the argument walk, and "--instance" sets both instanceId and
    // title to its value, so title no longer matches the file while every other field does.
    ProductConfiguration configuration = resources.load({"-psn_0_1234", "--instance", "베타"});
    EXPECT_EQ(configuration.title, "베타");
    EXPECT_EQ(configuration.instanceId, "베타");
    EXPECT_EQ(configuration.tagline, "런처를 설치합니다");
    EXPECT_EQ(configuration.windowTitle, "Pendrel 설치");
    EXPECT_EQ(configuration.appBundleName, "Pendrel.app");
    EXPECT_EQ(configuration.appBundleId, "dev.tql.quillmere");
    EXPECT_EQ(configuration.manifestURL, "https://updates.example.com/manifest.json");
    EXPECT_EQ(configuration.publicKey, "UldRS0VZ");
    EXPECT_EQ(configuration.teamId, "ABCDE12345");
    EXPECT_FALSE(configuration.development);
    EXPECT_EQ(configuration.launcherBundleName, "Pendrel Alpha.app");
}

TEST(ProductConfigurationTest, DecodesOptionalKeysAndIgnoresUnknownOnes) {
    struct Case {
        const char* situation;
        std::function<void(json&)> change;
        std::function<void(const ProductConfiguration&)> check;
    };
    // Each row edits a valid file, writes it, loads it and checks fields; load also validates, so
    // rows that remove teamId set development to true to keep the Team ID rule from failing.
    const std::vector<Case> cases = {
        {"the eight required keys only, in development",
         [](json& file) {
             // Removing these three leaves the eight keys decode requires; absent optional keys
             // decode as empty optionals.
             file.erase("instanceId");
             file.erase("teamId");
             file.erase("launcherBundleName");
             file["development"] = true;
         },
         [](const ProductConfiguration& c) {
             EXPECT_FALSE(c.instanceId);
             EXPECT_FALSE(c.teamId);
             EXPECT_FALSE(c.launcherBundleName);
             EXPECT_TRUE(c.development);
         }},
        {"optional keys given as null",
         [](json& file) {
             // Null for an optional key is read the same as a missing key.
             file["instanceId"] = nullptr;
             file["teamId"] = nullptr;
             file["launcherBundleName"] = nullptr;
             file["development"] = true;
         },
         [](const ProductConfiguration& c) {
             EXPECT_FALSE(c.instanceId);
             EXPECT_FALSE(c.teamId);
             EXPECT_FALSE(c.launcherBundleName);
         }},
        {"an empty instance means none",
         [](json& file) { file["instanceId"] = ""; },
         [](const ProductConfiguration& c) { EXPECT_EQ(c.instanceId, ""); }},
        {"an empty window title and an unknown key",
         [](json& file) {
             // An empty window title is kept as is; "Title" differs from "title" only in case and
             // is ignored just like "extra", so key lookup is case-sensitive and unknown keys
             // never raise an error.
             file["windowTitle"] = "";
             file["Title"] = 5;
             file["extra"] = json::array({1, 2});
         },
         [](const ProductConfiguration& c) {
             EXPECT_EQ(c.windowTitle, "");
             EXPECT_EQ(c.title, "Pendrel");
         }},
    };
    for (const Case& row : cases) {
        json file = validFile();
        row.change(file);
        ResourcesFolder resources(file.dump());
        // Labels any failed expectation inside check with the row's situation.
        SCOPED_TRACE(row.situation);
        row.check(resources.load());
    }
}

TEST(ProductConfigurationTest, JsonErrorsPassThroughInKeyOrderAndChangeNothing) {
    struct Case {
        const char* situation;
        std::function<std::string(json)> contents;
        std::string error;
    };
    // Turns an edit into a contents producer: it receives its own copy of a valid file, applies
    // the edit and returns the dump.
    auto changed = [](std::function<void(json&)> change) {
        return [change](json file) {
            change(file);
            return file.dump();
        };
    };
    const std::vector<Case> cases = {
        {"missing required key", changed([](json& f) { f.erase("tagline"); }),
         "[json.exception.out_of_range.403] key 'tagline' not found"},
        {"null for a required key", changed([](json& f) { f["title"] = nullptr; }),
         "[json.exception.type_error.302] type must be string, but is null"},
        {"number for a string", changed([](json& f) { f["manifestURL"] = 443; }),
         "[json.exception.type_error.302] type must be string, but is number"},
        {"number for an optional string", changed([](json& f) { f["teamId"] = 1; }),
         "[json.exception.type_error.302] type must be string, but is number"},
        {"string for development", changed([](json& f) { f["development"] = "true"; }),
         "[json.exception.type_error.302] type must be boolean, but is string"},
        {"number for development", changed([](json& f) { f["development"] = 1; }),
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {"null for development", changed([](json& f) { f["development"] = nullptr; }),
         "[json.exception.type_error.302] type must be boolean, but is null"},
        {"the first key in declared order fails first",
         changed([](json& f) {
             // appBundleId is read before development and launcherBundleName, so its type error
             // wins even though all three keys are broken; the order of keys inside the file plays
             // no part.
             f["launcherBundleName"] = 7;
             f.erase("development");
             f["appBundleId"] = false;
         }),
         "[json.exception.type_error.302] type must be string, but is boolean"},
        {"development is read before launcherBundleName",
         changed([](json& f) {
             // With appBundleId valid again, the missing development is reached before the bad
             // launcherBundleName, which shows development is decoded first.
             f["launcherBundleName"] = 7;
             f.erase("development");
         }),
         "[json.exception.out_of_range.403] key 'development' not found"},
        {"top level not an object", [](json f) { return json::array({f}).dump(); },
         "[json.exception.type_error.304] cannot use at() with array"},
        {"not JSON", [](json) { return std::string("{\"title\": "); },
         "[json.exception.parse_error.101] parse error at line 1, column 11: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"not UTF-8", [](json) { return std::string("{\"title\": \"\xff\"}"); },
         "[json.exception.parse_error.101] parse error at line 1, column 12: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"\xff'"},
    };
    for (const Case& row : cases) {
        std::string contents = row.contents(validFile());
        ResourcesFolder resources(contents);
        try {
            // The arguments are valid, so the only possible failure comes from the file, and the
            // nlohmann message must arrive verbatim in what().
            resources.load({"--instance", "beta"});
            ADD_FAILURE() << row.situation << ": loaded";
        } catch (const json::exception& error) {
            EXPECT_EQ(std::string(error.what()), row.error) << row.situation;
        }
        // A failed load leaves config.json exactly as written and creates no other file, so the
        // folder still holds a single entry.
        EXPECT_EQ(readFile(resources.path() / "config.json"), contents) << row.situation;
        EXPECT_EQ(std::distance(fs::directory_iterator(resources.path()), fs::directory_iterator()), 1)
            << row.situation;
    }
}

TEST(ProductConfigurationTest, AnUnreadableFilePassesTheSystemErrorThrough) {
    TemporaryFolder missing;
    TemporaryFolder directory;
    // A directory named config.json can be opened but not read, which gives the "read … Is a
    // directory" row; the empty folder fails earlier, at open, with ENOENT.
    fs::create_directory(directory / "config.json");
    struct Case {
        fs::path resources;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {missing.path(), ENOENT, "open " + (missing / "config.json").string() + ": No such file or directory"},
        {directory.path(), EISDIR, "read " + (directory / "config.json").string() + ": Is a directory"},
    };
    for (const Case& row : cases) {
        try {
            ProductConfiguration::load(row.resources, {});
            ADD_FAILURE() << row.resources << ": loaded";
        } catch (const std::system_error& error) {
            // The code is compared in the generic category, and what() must hold only the
            // operation, the path and the system's text.
            EXPECT_EQ(error.code(), std::error_code(row.code, std::generic_category()));
            EXPECT_EQ(std::string(error.what()), row.text);
        }
    }
}

TEST(ProductConfigurationTest, RulesAreTestedInOrderAndOnlyTheFirstFailureIsReported) {
    // Row k breaks rule k and every rule after it.
    using Change = std::function<void(ProductConfiguration&)>;
    const std::vector<std::pair<Change, std::string>> breaks = {
        {[](ProductConfiguration& c) { c.appBundleName = "Other.app"; }, unsupportedTarget},
        {[](ProductConfiguration& c) { c.appBundleId = "dev.tql.quillmere.other"; }, badBundleId},
        {[](ProductConfiguration& c) { c.manifestURL = "http://updates.example.com/manifest.json"; }, notHttps},
        {[](ProductConfiguration& c) { c.publicKey = "not base64"; }, badKey},
        {[](ProductConfiguration& c) { c.teamId.reset(); }, noTeamId},
        {[](ProductConfiguration& c) { c.instanceId = "."; }, badInstance},
        {[](ProductConfiguration& c) { c.launcherBundleName = "Shortcut"; }, badShortcut},
    };
    // For first = 3, rows 3 to 6 are applied, breaking the key, Team ID, instance and shortcut
    // rules while rules 0 to 2 still hold, so badKey must be reported; the last pass breaks only
    // the shortcut rule.
    for (size_t first = 0; first < breaks.size(); ++first) {
        std::string message = validateWith([&](ProductConfiguration& c) {
            for (size_t k = first; k < breaks.size(); ++k) {
                breaks[k].first(c);
            }
        });
        EXPECT_EQ(message, breaks[first].second) << "breaking rules " << first + 1 << " and later";
    }
    // With no change the configuration passes, so each failure above comes from the breaks alone.
    EXPECT_EQ(validateWith([](ProductConfiguration&) {}), passes);
}

TEST(ProductConfigurationTest, TeamIdIsRequiredOutsideDevelopmentOnly) {
    struct Case {
        bool development;
        std::optional<std::string> teamId;
        std::string expected;
    };
    // Outside development an empty teamId counts as missing; in development neither an absent nor
    // an empty one fails.
    const std::vector<Case> cases = {
        {false, std::nullopt, noTeamId}, {false, "", noTeamId}, {false, "abc", passes},
        {true, std::nullopt, passes},    {true, "", passes},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(validateWith([&](ProductConfiguration& c) {
                      c.development = row.development;
                      c.teamId = row.teamId;
                  }),
                  row.expected)
            << "development " << row.development << ", teamId " << row.teamId.value_or("(absent)");
    }
}

TEST(ProductConfigurationTest, ManifestAddressMustBeHttpsWithAHost) {
    // The scheme must be exactly lowercase "https", followed by "//" and a non-empty host;
    // userinfo, an IPv6 literal with a port, a query, a fragment and a non-ASCII host all pass,
    // while a space, leading whitespace or an embedded NUL fails.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://updates.example.com/manifest.json", passes},
        {"https://[::1]:8443/manifest.json?channel=beta#x", passes},
        {"https://user@updates.example.com/", passes},
        {"https://갱신.example/", passes},
        {"http://updates.example.com/manifest.json", notHttps},
        {"ftp://updates.example.com/manifest.json", notHttps},
        {"HTTPS://updates.example.com/", notHttps},  // the scheme as written
        {"Https://updates.example.com/", notHttps},
        {"https://", notHttps},
        {"https:///manifest.json", notHttps},
        {"https:/updates.example.com/", notHttps},
        {"https:updates.example.com", notHttps},
        {"https://:443/", notHttps},
        {"https://user@/", notHttps},
        {"https://updates example.com/", notHttps},
        {" https://updates.example.com/", notHttps},
        {std::string("https://updates.example.com/\0.evil", 35), notHttps},
        {"updates.example.com/manifest.json", notHttps},
        {"", notHttps},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(validateWith([&](ProductConfiguration& c) { c.manifestURL = address; }), expected) << address;
    }
}

TEST(ProductConfigurationTest, PublicKeyMustBeStrictBase64) {
    // Strict means the standard alphabet with "+" and "/", a length that is a multiple of four, at
    // most two "=" and only at the end, and no whitespace: "YQ" and "YQ=" fail on length, "-_-_"
    // fails as the URL-safe alphabet.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UldRS0VZ", passes},  {"YQ==", passes},      {"YWI=", passes},       {"+/+/", passes},
        {"", passes},  // an empty key decodes; its length is checked where the key is used
        {"YQ", badKey},        {"YQ=", badKey},       {"Y===", badKey},       {"====", badKey},
        {"YQ==YQ==", badKey},  {"UldR\nS0VZ", badKey}, {"UldR S0VZ", badKey}, {"UldRS0VZ\n", badKey},
        {"-_-_", badKey},      {"UldRS0V*", badKey},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(validateWith([&](ProductConfiguration& c) { c.publicKey = key; }), expected) << key;
    }
}

TEST(ProductConfigurationTest, InstanceIdentifierRule) {
    // The limit is 200 bytes of UTF-8 as stored, with no normalization: 33 decomposed syllables
    // take 33 × 6 = 198 bytes and pass, 34 take 204 and fail. Letters with or without combining
    // marks, digits of other scripts, "_", "-" and "." are accepted, and a name made only of dots
    // fails only as "." or "..".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {repeated("a", 200), passes},
        {repeated("a", 201), badInstance},
        {repeated(hangul, 66), passes},  // 198 bytes
        {repeated(hangul, 67), badInstance},
        {repeated(hangulDecomposed, 33), passes},  // 198 bytes: counted as stored, not as composed
        {repeated(hangulDecomposed, 34), badInstance},
        {"caf\u00e9", passes},
        {"cafe\u0301", passes},
        {"a_b-c.d", passes},
        {"...", passes},
        {"-psn_1", passes},
        {"\u0663\u0968", passes},  // digits of other scripts
        {"", badInstance},
        {".", badInstance},
        {"..", badInstance},
        {"a/b", badInstance},
        {"a b", badInstance},
        {"a:b", badInstance},
        {"a\u200bb", badInstance},  // format character
        {std::string("a\0b", 3), badInstance},
        {"a\xff", badInstance},
        {"\U0001F600", badInstance},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(verdict([&] { ProductConfiguration::validateInstance(id); }), expected) << id;
        // validateInstance rejects an empty id, but an empty instanceId in a configuration means
        // no instance and passes validate, so the empty row is checked only directly.
        if (!id.empty()) {
            EXPECT_EQ(validateWith([&](ProductConfiguration& c) { c.instanceId = id; }), expected) << id;
        }
    }
    EXPECT_EQ(validateWith([](ProductConfiguration& c) { c.instanceId = ""; }), passes) << "empty means no instance";
    EXPECT_EQ(validateWith([](ProductConfiguration& c) { c.instanceId.reset(); }), passes);
}

TEST(ProductConfigurationTest, ShortcutNameRules) {
    // The launcher name must end in lowercase ".app", must not start with ".", must fit in 184
    // bytes as stored (180 bytes of name plus 4 for ".app"), and must avoid "/", ":", control and
    // format characters and bytes that are not UTF-8. The last six rows fail because they equal
    // appBundleName once letter case and accents are ignored, whether the accent is composed or
    // decomposed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Pendrel Alpha.app", passes},
        {repeated("a", 180) + ".app", passes},  // 184 bytes
        {repeated("a", 181) + ".app", badShortcut},
        {repeated(hangul, 60) + ".app", passes},  // 184 bytes
        {repeated(hangul, 60) + "a.app", badShortcut},
        {repeated(hangulDecomposed, 30) + ".app", passes},  // 184 bytes as stored
        {repeated(hangulDecomposed, 31) + ".app", badShortcut},  // 190 bytes as stored, 97 composed
        {"Pendrel.app.app", passes},
        {"", badShortcut},
        {"Pendrel Alpha", badShortcut},
        {"Pendrel Alpha.APP", badShortcut},
        {"Pendrel Alpha.app/", badShortcut},
        {".Pendrel Alpha.app", badShortcut},
        {"Pendrel/Alpha.app", badShortcut},
        {"Pendrel:Alpha.app", badShortcut},
        {"Pendrel\tAlpha.app", badShortcut},
        {"Pendrel\u200bAlpha.app", badShortcut},  // format character
        {"Pendrel\xff.app", badShortcut},
        {"Pendrel.app", badShortcut},
        {"PENDREL.app", badShortcut},
        {"pendrel.app", badShortcut},
        {"P\u00e9ndrel.app", badShortcut},   // composed
        {"Pe\u0301ndrel.app", badShortcut},  // decomposed
        {"P\u00c9NDREL.app", badShortcut},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(validateWith([&](ProductConfiguration& c) { c.launcherBundleName = name; }), expected) << name;
    }
    // An absent launcher name skips the rule.
    EXPECT_EQ(validateWith([](ProductConfiguration& c) { c.launcherBundleName.reset(); }), passes);
}

TEST(ProductConfigurationTest, CommandLineWalk) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;  // the instance set, or the failure's message
    };
    // "--instance" consumes the next argument whatever it is, even another "--instance" or a
    // "-psn_" value, and the last one wins; any argument starting with "-psn_" is skipped, while
    // "-psn", a case variant, the "=" form, an empty argument or a trailing "--instance" with no
    // value is rejected by name. Unlike an empty instanceId in the file, an empty value here fails
    // with badInstance.
    const std::vector<Case> cases = {
        {{"-psn_0_1234", "--instance", "alpha"}, "alpha"},
        {{"--instance", "a", "--instance", "b"}, "b"},
        {{"--instance", "-psn_1"}, "-psn_1"},
        {{"--instance", "--instance"}, "--instance"},
        {{"-psn_", "--instance", "x", "-psn_9"}, "x"},
        {{}, "(unchanged)"},
        {{"-psn_0_1"}, "(unchanged)"},
        {{"--instance"}, "지원하지 않는 실행 옵션: --instance"},
        {{"--instance", "a", "--instance"}, "지원하지 않는 실행 옵션: --instance"},
        {{"-psn"}, "지원하지 않는 실행 옵션: -psn"},
        {{"--Instance", "a"}, "지원하지 않는 실행 옵션: --Instance"},
        {{"--instance=a"}, "지원하지 않는 실행 옵션: --instance=a"},
        {{""}, "지원하지 않는 실행 옵션: "},
        {{"--instance", ""}, badInstance},
        {{"--instance", "a/b"}, badInstance},
        {{"--instance", "a", "--bogus", "--instance", "b"}, "지원하지 않는 실행 옵션: --bogus"},
    };
    for (const Case& row : cases) {
        ProductConfiguration configuration = validConfiguration();
        const ProductConfiguration original = configuration;
        std::string outcome = verdict([&] { configuration.applyArguments(row.arguments); });
        std::string described = ::testing::PrintToString(row.arguments);
        // A failure must leave the configuration equal to the original even when an earlier
        // "--instance" in the same list was valid, so no part of a rejected walk sticks.
        if (outcome != passes) {
            EXPECT_EQ(outcome, row.expected) << described;
            EXPECT_EQ(configuration, original) << described << ": a failed walk changes nothing";
        } else if (row.expected == "(unchanged)") {
            EXPECT_EQ(configuration, original) << described;
        } else {
            // A successful instance sets both instanceId and title to the argument.
            EXPECT_EQ(configuration.instanceId, row.expected) << described;
            EXPECT_EQ(configuration.title, row.expected) << described;
        }
    }
}

TEST(ProductConfigurationTest, CommandLineErrorsComeBeforeTheRules) {
    json file = validFile();
    // The file breaks the first rule, so each row shows which stage reports first: an unknown
    // option and a bad instance value both come ahead of the unsupported target, which surfaces
    // only once the arguments pass.
    file["appBundleName"] = "Other.app";
    ResourcesFolder resources(file.dump());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--verbose"}, "지원하지 않는 실행 옵션: --verbose"},
        {{"--instance", ".."}, badInstance},
        {{"--instance", "beta"}, unsupportedTarget},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(verdict([&] { resources.load(arguments); }), expected) << ::testing::PrintToString(arguments);
    }
}

TEST(ProductConfigurationTest, EncodesTheKeysInOrderWithOptionalOnesOnlyWhenPresent) {
    ProductConfiguration full = validConfiguration();
    // minimal keeps only the eight required keys.
    ProductConfiguration minimal = full;
    minimal.instanceId.reset();
    minimal.teamId.reset();
    minimal.launcherBundleName.reset();
    minimal.development = true;

    // encode writes compact JSON in the same key order as validFile, so the two dumps compare as
    // text.
    EXPECT_EQ(full.encode(), validFile().dump());
    // Absent optional keys are left out rather than written as null.
    EXPECT_EQ(minimal.encode(),
              R"({"title":"Pendrel","tagline":"런처를 설치합니다","windowTitle":"Pendrel 설치",)"
              R"("appBundleName":"Pendrel.app","appBundleId":"dev.tql.quillmere",)"
              R"("manifestURL":"https://updates.example.com/manifest.json","publicKey":"UldRS0VZ","development":true})");
    for (const ProductConfiguration& configuration : {full, minimal}) {
        // Decoding the encoded text gives back an equal configuration in both cases.
        EXPECT_EQ(ProductConfiguration::decode(configuration.encode()), configuration);
    }
}
