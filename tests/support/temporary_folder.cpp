#include "tests/support/temporary_folder.h"

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/user_directories.h"

namespace fs = std::filesystem;

namespace testsupport {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (platform::temporaryDirectory() / "zephrane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    // Canonical, so that tests comparing paths are not fooled by a linked temporary directory.
    path_ = fs::canonical(pattern);
}

namespace {

// Gives the owner full access to every folder of the tree, so that remove_all can empty it. A
// link is never followed: not at `folder`, not below it.
void openUp(const fs::path& folder) {
    std::error_code error;
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory) {
        return;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        openUp(it->path());
    }
}

std::atomic<bool> keepFolders{false};

}  // namespace

void TemporaryFolder::keepAll() {
    keepFolders = true;
}

TemporaryFolder::~TemporaryFolder() {
    if (keepFolders) {
        return;
    }
    openUp(path_);
    std::error_code error;
    fs::remove_all(path_, error);
}

void removeAll(const fs::path& path) {
    openUp(path);
    fs::remove_all(path);
}

void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace testsupport
