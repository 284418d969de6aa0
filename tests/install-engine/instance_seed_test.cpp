/*
 * Tests turning a PNG into a single-image, 32-bit icon file, and writing the per-instance icon and
 * record files under a data root. Most tests decode the produced icon by hand. They read
 * little-endian header fields at fixed offsets and pixels starting at byte 62, which is the 6-byte
 * icon directory plus one 16-byte entry plus the 40-byte bitmap header. The pure tests check
 * scaling, header bytes, unpremultiplication, row order and mask padding. The fixture tests call
 * write, then inspect the icons and pending-local-instances folders for which files exist and what
 * they contain.
 */
#include "install-engine/instance_seed.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/failure_message.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;
using testsupport::failureMessage;
using testsupport::readFile;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;

namespace {

// Message expected whenever the given bytes fail to decode as PNG, whether through ico directly or
// through write.
const std::string kUnreadable = "제품 아이콘을 읽을 수 없습니다.";

// A PNG of width × height; `paint` draws on it (default: opaque red).
Bytes makePng(int width, int height, const std::function<void(cairo_t*)>& paint = {}) {
    // ARGB32 is cairo's premultiplied format, so a translucent paint reaches the PNG encoder
    // premultiplied and comes out of the PNG as straight colour.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* context = cairo_create(surface);
    if (paint) {
        paint(context);
    } else {
        cairo_set_source_rgba(context, 1, 0, 0, 1);
        cairo_paint(context);
    }
    // The context must be destroyed before encoding, and the surface only after the stream
    // callback has copied every chunk into png.
    cairo_destroy(context);
    Bytes png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<Bytes*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// Little-endian read. at() throws out_of_range past the end, so a short icon fails the test
// instead of reading garbage.
uint32_t u16At(const Bytes& bytes, size_t offset) {
    return bytes.at(offset) | bytes.at(offset + 1) << 8;
}

uint32_t u32At(const Bytes& bytes, size_t offset) {
    return u16At(bytes, offset) | u16At(bytes, offset + 2) << 16;
}

// Row counts stored rows, and stored row 0 is the image's bottom row. Each pixel is 4 bytes of
// blue, green, red, alpha, so for width 2 the pixel at (1, 1) starts at 62 + 3 × 4 = 74.
Bytes pixelAt(const Bytes& ico, uint32_t width, uint32_t row, uint32_t column) {
    size_t offset = 62 + (size_t{row} * width + column) * 4;
    return Bytes(ico.begin() + static_cast<long>(offset), ico.begin() + static_cast<long>(offset) + 4);
}

Bytes fileBytes(const fs::path& path) {
    std::string contents = readFile(path);
    return Bytes(contents.begin(), contents.end());
}

// Sorted so folder contents compare equal regardless of iteration order. directory_iterator throws
// if the folder is missing.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The longer side is scaled to 256 and the shorter side follows with truncation, but only when the
// image is larger than 256. For example, 300×200 gives 200 × 256 / 300 = 170.67, which becomes
// 170. 1000×1 still yields a height of 1, and 16×16 is left alone.
TEST(InstanceSeedTest, ScalesDownToAtMost256NeverUpTruncatingToAtLeastOne) {
    struct Case {
        int width, height;
        uint32_t iconWidth, iconHeight;
    };
    const Case cases[] = {
        {1024, 1024, 256, 256}, {300, 200, 256, 170}, {100, 300, 85, 256},
        {512, 256, 256, 128},   {1000, 1, 256, 1},    {16, 16, 16, 16},
        // The longer side is exactly 256 also where 256 / side × side falls short in floating point.
        {322, 100, 256, 79},    {100, 389, 65, 256},
    };
    for (const Case& c : cases) {
        const Bytes ico = engine::InstanceSeed::ico(makePng(c.width, c.height));
        // Uncompressed 4-byte colour data, followed by the 1-bit mask whose rows are padded to
        // 32-bit words. For 85×256 that is (85 + 31) / 32 = 3 words, so 12 bytes per row.
        const uint32_t pixels = c.iconWidth * c.iconHeight * 4;
        const uint32_t mask = (c.iconWidth + 31) / 32 * 4 * c.iconHeight;
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ico.size(), 62 + pixels + mask);
        // The directory entry's width and height bytes store 256 as 0, so the expected value is
        // taken modulo 256.
        EXPECT_EQ(ico.at(6), c.iconWidth % 256);
        EXPECT_EQ(ico.at(7), c.iconHeight % 256);
        // Bytes 14–17 of the entry hold the image's size (header plus colour plus mask). Byte 26
        // is the bitmap width, and byte 30 the height, doubled to cover both colour and mask.
        EXPECT_EQ(u32At(ico, 14), 40 + pixels + mask);
        EXPECT_EQ(u32At(ico, 26), c.iconWidth);
        EXPECT_EQ(u32At(ico, 30), 2 * c.iconHeight);
    }
}

TEST(InstanceSeedTest, WritesTheDirectoryAndBitmapHeaderByteForByte) {
    // 1024×1024 scales to 256×256: 40 + 262,144 colour + 8,192 mask = 270,376 bytes of image, plus
    // 22 bytes of directory, giving 270,398 in total.
    const Bytes ico = engine::InstanceSeed::ico(makePng(1024, 1024));
    const Bytes expected = {
        0, 0, 1, 0, 1, 0,              // reserved, icon, one image
        0, 0, 0, 0, 1, 0, 32, 0,       // 256 × 256 as 0 × 0, no palette, reserved, planes, bits
        0x28, 0x20, 0x04, 0x00,        // image size 270,376
        22, 0, 0, 0,                   // image offset
        40, 0, 0, 0,                   // BITMAPINFOHEADER size
        0, 1, 0, 0, 0, 2, 0, 0,        // width 256, height 512
        1, 0, 32, 0,                   // planes, bits per pixel
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    ASSERT_EQ(ico.size(), 270398u);
    EXPECT_EQ(Bytes(ico.begin(), ico.begin() + 62), expected);
    // An opaque image stays opaque up to its edges: scaling fades no border pixel.
    for (uint32_t offset = 62; offset < 62 + 256 * 256 * 4; offset += 4) {
        ASSERT_EQ(Bytes(ico.begin() + offset, ico.begin() + offset + 4), (Bytes{0, 0, 255, 255})) << offset;
    }
    // The mask is all zeros, so transparency comes from alpha alone.
    EXPECT_TRUE(std::all_of(ico.begin() + 62 + 256 * 256 * 4, ico.end(), [](uint8_t b) { return b == 0; }));
}

// encodeIco takes premultiplied RGBA. Each channel becomes (v × 255 + a / 2) / a, capped at 255.
// For example, 64 at alpha 128 gives (16,320 + 64) / 128 = 128.
TEST(InstanceSeedTest, UnpremultipliesEachPixelIntoBlueGreenRedAlpha) {
    struct Case {
        Bytes premultipliedRgba;
        Bytes bgra;
    };
    const Case cases[] = {
        {{64, 0, 0, 128}, {0, 0, 128, 128}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},          // transparent: colour dropped
        {{255, 128, 1, 255}, {1, 128, 255, 255}},  // opaque: only reordered
        {{200, 0, 90, 100}, {230, 0, 255, 100}},   // above its alpha: 255; 229.5 rounds up
        {{1, 1, 2, 3}, {170, 85, 85, 3}},          // (v × 255 + alpha div 2) div alpha
    };
    for (const Case& c : cases) {
        const Bytes ico = engine::InstanceSeed::encodeIco(1, 1, c.premultipliedRgba);
        EXPECT_EQ(pixelAt(ico, 1, 0, 0), c.bgra) << ::testing::PrintToString(c.premultipliedRgba);
    }
}

TEST(InstanceSeedTest, WritesRowsBottomUpLeftToRight) {
    // Top row: red, green; bottom row: blue, white.
    const Bytes ico = engine::InstanceSeed::encodeIco(
        2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    // Stored row 0 is the bottom image row: blue then white, in BGRA.
    EXPECT_EQ(pixelAt(ico, 2, 0, 0), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(ico, 2, 0, 1), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(ico, 2, 1, 0), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(ico, 2, 1, 1), (Bytes{0, 255, 0, 255}));
    // The same through PNG decoding, with a half-transparent straight colour.
    const Bytes fromPng = engine::InstanceSeed::ico(makePng(16, 16, [](cairo_t* context) {
        // Straight 128 at alpha 128 is stored premultiplied as about 64, and unpremultiplying must
        // give 128 back.
        cairo_set_source_rgba(context, 128 / 255.0, 0, 0, 128 / 255.0);
        cairo_rectangle(context, 0, 0, 16, 8);
        cairo_fill(context);
        cairo_set_source_rgba(context, 0, 0, 1, 1);
        cairo_rectangle(context, 0, 8, 16, 8);
        cairo_fill(context);
    }));
    // Stored row 0 is the bottom half, opaque blue. Stored row 15 is the top row, the
    // half-transparent red.
    EXPECT_EQ(pixelAt(fromPng, 16, 0, 0), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(fromPng, 16, 15, 15), (Bytes{0, 0, 128, 128}));
}

TEST(InstanceSeedTest, PadsMaskRowsToWholeWords) {
    // Mask row bytes are (width + 31) / 32 × 4. Width 33 needs two words, so 8 bytes, while widths
    // 1 through 32 take one word.
    for (auto [width, rowBytes] : {std::pair<uint32_t, uint32_t>{16, 4}, {33, 8}, {32, 4}, {1, 4}}) {
        const uint32_t height = 3;
        const Bytes ico = engine::InstanceSeed::encodeIco(width, height, Bytes(size_t{width} * height * 4, 0));
        EXPECT_EQ(ico.size(), 62 + width * height * 4 + rowBytes * height) << width;
        EXPECT_EQ(u32At(ico, 14), 40 + width * height * 4 + rowBytes * height) << width;
    }
}

TEST(InstanceSeedTest, RefusesBytesThatDoNotDecodeAsPng) {
    Bytes png = makePng(16, 16);
    Bytes truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::string text = "GIF89a not a png";
    // Covers empty input, a PNG cut in half, and text that isn't PNG at all. All three fail with
    // the same message.
    for (const Bytes& bytes : {Bytes{}, truncated, Bytes(text.begin(), text.end())}) {
        EXPECT_EQ(failureMessage([&] { engine::InstanceSeed::ico(bytes); }), kUnreadable) << bytes.size();
    }
}

// Each test gets its own temporary home, so the data root starts out absent and only write creates
// folders under it.
class InstanceSeedWriteTest : public ::testing::Test {
protected:
    fs::path icon(const std::string& id = "work-1") const { return dataRoot / "icons" / (id + ".ico"); }
    fs::path record(const std::string& id = "work-1") const {
        return dataRoot / "pending-local-instances" / (id + ".json");
    }

    TemporaryFolder home;
    fs::path dataRoot = home / "Library/Application Support/Quillmere/data";
    Bytes png = makePng(300, 200);
};

// The icon is created only if nothing is at its path, while the record is rewritten on every call.
// The record holds only the identifier, which is written verbatim even when it is non-ASCII.
TEST_F(InstanceSeedWriteTest, WritesTheIconOnceAndTheRecordEveryTime) {
    engine::InstanceSeed::write("work-1", png, dataRoot);
    EXPECT_EQ(fileBytes(icon()), engine::InstanceSeed::ico(png));
    EXPECT_EQ(readFile(record()), R"({"Id":"work-1"})");

    // A later call with another product icon keeps the icon and rewrites the record.
    writeFile(record(), "stale");
    engine::InstanceSeed::write("work-1", makePng(16, 16), dataRoot);
    EXPECT_EQ(fileBytes(icon()), engine::InstanceSeed::ico(png));
    EXPECT_EQ(readFile(record()), R"({"Id":"work-1"})");
    // No temporary file is left behind.
    EXPECT_EQ(namesIn(dataRoot / "icons"), std::vector<std::string>{"work-1.ico"});
    EXPECT_EQ(namesIn(dataRoot / "pending-local-instances"), std::vector<std::string>{"work-1.json"});

    engine::InstanceSeed::write("한글_인스턴스", png, dataRoot);
    EXPECT_EQ(readFile(record("한글_인스턴스")), R"({"Id":"한글_인스턴스"})");
}

TEST_F(InstanceSeedWriteTest, LeavesAnythingAtTheIconPathAloneWithoutDecoding) {
    // Only a PNG signature prefix, so decoding it would fail. No throw therefore shows that write
    // skips decoding when the icon path is taken.
    const Bytes broken = {0x89, 'P', 'N', 'G'};
    fs::create_directories(dataRoot / "icons");
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"file", [](const fs::path& path) { writeFile(path, "someone's icon"); }},
        {"folder", [](const fs::path& path) { fs::create_directory(path); }},
        {"dangling link", [](const fs::path& path) { fs::create_symlink("missing.ico", path); }},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const auto& [what, place] = cases[index];
        const std::string id = "id-" + std::to_string(index);
        place(icon(id));
        // symlink_status does not follow links, so a dangling link is compared as a link, and its
        // missing target must stay uncreated.
        const auto before = fs::symlink_status(icon(id)).type();
        EXPECT_NO_THROW(engine::InstanceSeed::write(id, broken, dataRoot)) << what;
        EXPECT_EQ(fs::symlink_status(icon(id)).type(), before) << what;
        EXPECT_EQ(readFile(record(id)), "{\"Id\":\"" + id + "\"}") << what;
    }
    EXPECT_EQ(readFile(icon("id-0")), "someone's icon");
    EXPECT_EQ(fs::read_symlink(icon("id-2")), "missing.ico");
    EXPECT_FALSE(fs::exists(dataRoot / "icons/missing.ico"));
}

TEST_F(InstanceSeedWriteTest, RefusesABadIdentifierBeforeCreatingAnything) {
    // Empty, dot, dot-dot and any slash are rejected. No Library folder under home proves the
    // check runs before any folder is made.
    for (const std::string id : {"..", ".", "a/b", "../escape", ""}) {
        EXPECT_EQ(failureMessage([&] { engine::InstanceSeed::write(id, png, dataRoot); }), "잘못된 인스턴스 ID입니다.")
            << id;
        EXPECT_FALSE(fs::exists(home / "Library")) << id;
    }
}

TEST_F(InstanceSeedWriteTest, BrokenPngFailsWithNothingAtTheIconPathAndNoRecord) {
    // Both folders must exist yet be empty, because namesIn would throw on a missing folder. The
    // failed decode leaves no partial icon and stops write before the record.
    EXPECT_EQ(failureMessage([&] { engine::InstanceSeed::write("work-1", {1, 2, 3}, dataRoot); }), kUnreadable);
    EXPECT_TRUE(namesIn(dataRoot / "icons").empty());
    EXPECT_TRUE(namesIn(dataRoot / "pending-local-instances").empty());
}

TEST_F(InstanceSeedWriteTest, FolderErrorsPassThrough) {
    fs::create_directories(dataRoot);
    // A file where the icons folder belongs makes folder creation fail. The filesystem_error
    // surfaces as is, and because it comes before the record step, the record folder is never
    // created.
    writeFile(dataRoot / "icons", "not a folder");
    EXPECT_THROW(engine::InstanceSeed::write("work-1", png, dataRoot), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dataRoot / "pending-local-instances"));
}

}  // namespace
