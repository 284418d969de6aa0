#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/main_bundle.h"
#include "platform/system_root.h"
#include "platform/unicode_text.h"
#include "tests/support/encodings.h"
#include "tests/support/temporary_folder.h"

using platform::PropertyList;

namespace {

const char* const kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>dev.tql.quillmere</string>
  <key>Empty</key><string></string>
  <key>Number</key><integer>7</integer>
</dict></plist>)";

}  // namespace

TEST(PropertyListTest, ReadsStringsFromXmlAndBinaryAlike) {
    for (const std::string& bytes : {std::string(kXml), testsupport::toBinaryPlist(kXml)}) {
        PropertyList list = PropertyList::parse(bytes);
        SCOPED_TRACE(bytes.substr(0, 8));
        EXPECT_TRUE(list.isDictionary());
        EXPECT_EQ(list.string("CFBundleIdentifier"), "dev.tql.quillmere");
        EXPECT_EQ(list.string("Empty"), "");
        EXPECT_EQ(list.kind("Number"), PropertyList::Kind::other);
        EXPECT_EQ(list.string("Number"), std::nullopt);
        EXPECT_EQ(list.kind("Missing"), PropertyList::Kind::missing);
    }
}

TEST(PropertyListTest, BinaryKeysAndStringsKeepTheirFullLength) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"ascii", "ab\0cd"s},
        {"utf16", "\xC3\xA9\0x"s},
        {"Key\0hidden"s, "value"},
        {"surrogates", "\xF0\x9F\x98\x80"},
    };
    PropertyList list = PropertyList::parse(testsupport::binaryPlistOfStrings(entries));
    for (const auto& [key, value] : entries) {
        EXPECT_EQ(list.string(key), value) << platform::escapeControls(key);
    }
    EXPECT_EQ(list.kind("Key"), PropertyList::Kind::missing) << "a key is not the text before its NUL";
}

TEST(PropertyListTest, RefusesABinaryListWhoseObjectTableCannotBeRead) {
    const std::string good = testsupport::binaryPlistOfStrings({{"a", "b"}});
    // The trailer's last eight bytes are the offset table's position.
    std::string tableOutside = good;
    tableOutside[tableOutside.size() - 1] = '\x7F';
    for (const std::string& bytes : {good.substr(0, good.size() - 1), tableOutside, good.substr(0, 20)}) {
        EXPECT_THROW(PropertyList::parse(bytes), platform::PropertyListError) << bytes.size();
    }
}

TEST(PropertyListTest, TopLevelOtherThanDictionaryHoldsNoKeys) {
    PropertyList list = PropertyList::parse("<plist version=\"1.0\"><array><string>a</string></array></plist>");
    EXPECT_FALSE(list.isDictionary());
    EXPECT_EQ(list.kind("a"), PropertyList::Kind::missing);
}

TEST(PropertyListTest, ReportsUnreadableAndMalformedInputAsErrors) {
    testsupport::TemporaryFolder folder;
    EXPECT_THROW(PropertyList::read(folder / "missing.plist"), std::system_error);
    testsupport::writeFile(folder / "broken.plist", "<plist><dict><key>a</key>");
    EXPECT_THROW(PropertyList::read(folder / "broken.plist"), platform::PropertyListError);
    EXPECT_THROW(PropertyList::parse(""), platform::PropertyListError);
    using namespace std::string_literals;
    EXPECT_THROW(PropertyList::parse("<plist version=\"1.0\"><dict><key>K\0x</key><string>a\0b</string></dict></plist>"s),
                 platform::PropertyListError)
        << "XML holds no NUL character";
}

TEST(MainBundleTest, BundleIsFoundOnlyForExecutablesInContentsMacOS) {
    EXPECT_EQ(platform::bundleOfExecutable("/x/Kelvane.app/Contents/MacOS/Kelvane")->bundle, "/x/Kelvane.app");
    EXPECT_EQ(platform::bundleOfExecutable("/x/Kelvane.app/Contents/MacOS/Kelvane")->infoPlist(),
              "/x/Kelvane.app/Contents/Info.plist");
    EXPECT_FALSE(platform::bundleOfExecutable("/x/Kelvane/Contents/MacOS/Kelvane"));
    EXPECT_FALSE(platform::bundleOfExecutable("/x/Kelvane.app/Contents/Kelvane"));
    EXPECT_FALSE(platform::bundleOfExecutable("/usr/bin/tool"));
}

TEST(SystemRootTest, PathsLieUnderTheConfiguredRoot) {
    ::unsetenv("QUILLMERE_SYSTEM_ROOT");
    EXPECT_EQ(platform::systemPath("/usr/bin/codesign"), "/usr/bin/codesign");
    ::setenv("QUILLMERE_SYSTEM_ROOT", "/tmp/root", 1);
    EXPECT_EQ(platform::systemPath("/usr/bin/codesign"), "/tmp/root/usr/bin/codesign");
    ::unsetenv("QUILLMERE_SYSTEM_ROOT");
}
