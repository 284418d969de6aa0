#include "install-engine/instance_seed.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "install-engine/file_state.h"
#include "install-engine/folder_creation.h"
#include "install-engine/installer_failure.h"
#include "install-engine/product_configuration.h"
#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/scope_exit.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"

namespace fs = std::filesystem;

namespace engine::InstanceSeed {

namespace {

constexpr uint32_t kMaxSide = 256;
constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kImageOffset = 22;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

[[noreturn]] void failUnreadable() {
    throw InstallerFailure("제품 아이콘을 읽을 수 없습니다.");
}

[[noreturn]] void failConversion() {
    throw InstallerFailure("제품 아이콘 변환에 실패했습니다.");
}

struct PngSource {
    const std::vector<uint8_t>& bytes;
    size_t offset = 0;
};

// cairo asks for exact lengths; a request past the end means a truncated PNG.
cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<PngSource*>(closure);
    if (source->bytes.size() - source->offset < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, source->bytes.data() + source->offset, length);
    source->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Draws `image` scaled to width × height and returns the pixels as premultiplied red, green,
// blue, alpha bytes, top row first.
std::vector<uint8_t> drawScaled(cairo_surface_t* image, int imageWidth, int imageHeight, uint32_t width, uint32_t height) {
    Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)),
                   &cairo_surface_destroy);
    if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) {
        failConversion();
    }
    Context context(cairo_create(target.get()), &cairo_destroy);
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
        failConversion();
    }
    cairo_scale(context.get(), static_cast<double>(width) / imageWidth, static_cast<double>(height) / imageHeight);
    cairo_set_source_surface(context.get(), image, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(context.get());
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BEST);
    // Edge pixels are sampled from the image's own edge rather than from transparency outside it,
    // so scaling does not fade the border of the icon.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(context.get(), 0, 0, imageWidth, imageHeight);
    cairo_fill(context.get());
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
        failConversion();
    }
    cairo_surface_flush(target.get());

    // cairo keeps each pixel as one native-endian 32-bit word 0xAARRGGBB.
    const unsigned char* data = cairo_image_surface_get_data(target.get());
    const int stride = cairo_image_surface_get_stride(target.get());
    std::vector<uint8_t> rgba;
    rgba.reserve(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<size_t>(stride) * y;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + size_t{x} * 4, sizeof pixel);
            rgba.push_back(static_cast<uint8_t>(pixel >> 16));
            rgba.push_back(static_cast<uint8_t>(pixel >> 8));
            rgba.push_back(static_cast<uint8_t>(pixel));
            rgba.push_back(static_cast<uint8_t>(pixel >> 24));
        }
    }
    return rgba;
}

uint8_t unpremultiply(uint32_t value, uint32_t alpha) {
    return static_cast<uint8_t>(std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha));
}

// Writes and syncs a new file: each file written here is renamed into place afterwards.
void writeSynced(const fs::path& path, int flags, const void* data, size_t size) {
    platform::UniqueFd file(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file) {
        throw platform::posixError(errno, "open", path);
    }
    platform::writeAll(file.get(), std::string_view(static_cast<const char*>(data), size), path);
    if (::fsync(file.get()) != 0) {
        throw platform::posixError(errno, "fsync", path);
    }
    if (::close(file.release()) != 0) {
        throw platform::posixError(errno, "close", path);
    }
}

fs::path temporarySibling(const fs::path& folder) {
    return folder / ("." + platform::randomUuid() + ".tmp");
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void placeIcon(const std::vector<uint8_t>& png, const fs::path& icons, const fs::path& icon) {
    const fs::path temporary = temporarySibling(icons);
    platform::ScopeExit removeTemporary([&] { removeQuietly(temporary); });
    const std::vector<uint8_t> bytes = ico(png);
    // Synced before the rename: the icon is never replaced once placed, so an icon renamed into
    // place before its data reached the disk could stay empty or torn for good after a crash.
    writeSynced(temporary, O_CREAT | O_TRUNC, bytes.data(), bytes.size());
    try {
        FileState::rename(temporary, icon);
    } catch (...) {
        // Another writer placed the icon between our check and our rename: theirs stays.
        if (FileState::exists(icon)) {
            return;
        }
        throw;
    }
}

// Readers see the old record or the new one, never a partial file: the new one is written and
// synced under a temporary name, then renamed over the old.
void replaceRecord(const fs::path& folder, const fs::path& record, const std::string& contents) {
    const fs::path temporary = temporarySibling(folder);
    platform::ScopeExit removeTemporary([&] { removeQuietly(temporary); });
    writeSynced(temporary, O_CREAT | O_EXCL, contents.data(), contents.size());
    if (::rename(temporary.c_str(), record.c_str()) != 0) {
        throw platform::posixError(errno, "rename", record);
    }
}

}  // namespace

void write(const std::string& id, const std::vector<uint8_t>& png, const fs::path& dataRoot) {
    ProductConfiguration::validateInstance(id);
    const fs::path icons = dataRoot / "icons";
    const fs::path pending = dataRoot / "pending-local-instances";
    createFolders(icons);
    createFolders(pending);

    const fs::path icon = icons / (id + ".ico");
    if (!FileState::exists(icon)) {
        placeIcon(png, icons, icon);
    }
    replaceRecord(pending, pending / (id + ".json"), nlohmann::json{{"Id", id}}.dump());
}

std::vector<uint8_t> ico(const std::vector<uint8_t>& png) {
    PngSource source{png};
    Surface image(cairo_image_surface_create_from_png_stream(&readPng, &source), &cairo_surface_destroy);
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        failUnreadable();
    }
    const int imageWidth = cairo_image_surface_get_width(image.get());
    const int imageHeight = cairo_image_surface_get_height(image.get());
    if (imageWidth < 1 || imageHeight < 1) {
        failUnreadable();
    }
    // Never enlarged; each side scaled by 256 / the longer side, truncated toward zero and at
    // least one pixel. Computed in integers: in floating point 256 / 322 × 322 falls just short
    // of 256 and the longer side would lose a pixel.
    const uint64_t longer = static_cast<uint64_t>(std::max(imageWidth, imageHeight));
    auto scaled = [longer](int side) {
        const uint64_t length = longer <= kMaxSide ? static_cast<uint64_t>(side) : side * uint64_t{kMaxSide} / longer;
        return std::max<uint32_t>(static_cast<uint32_t>(length), 1);
    };
    const uint32_t width = scaled(imageWidth);
    const uint32_t height = scaled(imageHeight);
    return encodeIco(width, height, drawScaled(image.get(), imageWidth, imageHeight, width, height));
}

std::vector<uint8_t> encodeIco(uint32_t width, uint32_t height, const std::vector<uint8_t>& premultipliedRgba) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
        premultipliedRgba.size() != size_t{width} * height * 4) {
        failConversion();
    }
    const uint32_t pixelBytes = width * height * 4;
    const uint32_t maskRowBytes = (width + 31) / 32 * 4;
    const uint32_t maskBytes = maskRowBytes * height;

    std::vector<uint8_t> out;
    out.reserve(kImageOffset + kHeaderSize + pixelBytes + maskBytes);
    auto u8 = [&](uint32_t value) { out.push_back(static_cast<uint8_t>(value)); };
    auto u16 = [&](uint32_t value) {
        u8(value);
        u8(value >> 8);
    };
    auto u32 = [&](uint32_t value) {
        u16(value & 0xFFFF);
        u16(value >> 16);
    };

    // The ICO directory with its one entry; 256 is written as 0 in the one-byte sizes.
    u16(0);
    u16(1);
    u16(1);
    u8(width == kMaxSide ? 0 : width);
    u8(height == kMaxSide ? 0 : height);
    u8(0);
    u8(0);
    u16(1);
    u16(32);
    u32(kHeaderSize + pixelBytes + maskBytes);
    u32(kImageOffset);

    // BITMAPINFOHEADER; the height counts the colour rows and the mask rows together.
    u32(kHeaderSize);
    u32(width);
    u32(height * 2);
    u16(1);
    u16(32);
    for (int field = 0; field < 6; ++field) {
        u32(0);
    }

    // Bottom row first, each pixel as straight blue, green, red, alpha.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* row = premultipliedRgba.data() + size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = row + size_t{x} * 4;
            const uint32_t alpha = pixel[3];
            if (alpha == 0) {
                out.insert(out.end(), 4, 0);
                continue;
            }
            u8(unpremultiply(pixel[2], alpha));
            u8(unpremultiply(pixel[1], alpha));
            u8(unpremultiply(pixel[0], alpha));
            u8(alpha);
        }
    }
    out.insert(out.end(), maskBytes, 0);
    return out;
}

}  // namespace engine::InstanceSeed
