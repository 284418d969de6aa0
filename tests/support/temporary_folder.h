// A fresh folder under the temporary directory for one test, removed with everything in it when
// the object goes away (as `removeAll` below does, but without throwing), unless
// the program has asked to keep its folders for inspection (`keepAll`, used by the demo).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    // From now on, no TemporaryFolder of this process removes its folder.
    static void keepAll();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Small file helpers for tests: they throw on failure.
void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);
// Removes `path` and everything below it whatever the modes of its folders, as their owner can:
// owner read, write and search are given back to each folder first. Links are removed, never
// followed. Nothing at `path` is not an error.
void removeAll(const std::filesystem::path& path);

}  // namespace testsupport
