// The instance's files in the product's data folder, read by programs outside the installer:
// the instance icon "icons/ID.ico", converted once from the product icon, and the pending-instance
// record "pending-local-instances/ID.json" ({"Id":"ID"}), rewritten on every call.
//
// `write` refuses an identifier that breaks the instance rule ("잘못된 인스턴스 ID입니다.") before
// touching the disk. It leaves anything already at the icon path (file, folder, link) alone
// without decoding the PNG; otherwise it writes the icon under a UUID-named temporary name and
// moves it into place with a rename that never replaces, so concurrent writers place exactly one
// icon and the others drop theirs. The record is replaced atomically. Folder, file and rename
// errors pass through (std::filesystem_error, std::system_error, the FileState rename failure);
// the temporary icon file never outlives the call.
//
// `ico` turns PNG bytes into a single-image 32-bit ICO file: scaled down (never up) so the longer
// side is at most 256 pixels, with straight BGRA rows bottom-up and a zero AND mask. It throws
// InstallerFailure "제품 아이콘을 읽을 수 없습니다." for bytes that do not decode and
// "제품 아이콘 변환에 실패했습니다." when the scaled image cannot be drawn. `encodeIco` is its last
// step, over a buffer of premultiplied red, green, blue, alpha pixels, top row first.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace engine::InstanceSeed {

void write(const std::string& id, const std::vector<std::uint8_t>& png, const std::filesystem::path& dataRoot);

std::vector<std::uint8_t> ico(const std::vector<std::uint8_t>& png);

// `premultipliedRgba` holds width × height pixels; width and height are 1 to 256.
std::vector<std::uint8_t> encodeIco(std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& premultipliedRgba);

}  // namespace engine::InstanceSeed
