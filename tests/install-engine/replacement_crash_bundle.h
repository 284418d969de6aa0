// The bundles of the replacement crash test, shared by its helper and its driver.
//
// A bundle is a small tree of folders and files whose every byte depends on a tag ("previous" or
// "new"), so that its content alone tells which bundle it is and whether it is whole.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace crashtest {

inline const char* const bundleFolders[] = {
    "Contents", "Contents/MacOS", "Contents/Resources", "Contents/Resources/ko.lproj",
};

struct BundleFile {
    const char* path;
    std::size_t size;
};

inline const BundleFile bundleFiles[] = {
    {"Contents/Info.plist", 600},
    {"Contents/MacOS/Pendrel", 24 * 1024},
    {"Contents/Resources/icon.png", 6 * 1024},
    {"Contents/Resources/ko.lproj/Localizable.strings", 900},
};

inline std::string fileContent(const std::string& tag, const BundleFile& file) {
    const std::string line = tag + ":" + file.path + "\n";
    std::string content;
    while (content.size() < file.size) {
        content += line;
    }
    content.resize(file.size);
    return content;
}

// Writes the bundle with one mkdir per folder and one open, write and close per file, as a copy
// would.
inline void writeBundle(const std::filesystem::path& root, const std::string& tag) {
    auto fail = [](const std::filesystem::path& path) {
        throw std::runtime_error("cannot write " + path.string());
    };
    if (::mkdir(root.c_str(), 0755) != 0) {
        fail(root);
    }
    for (const char* folder : bundleFolders) {
        if (::mkdir((root / folder).c_str(), 0755) != 0) {
            fail(root / folder);
        }
    }
    for (const BundleFile& file : bundleFiles) {
        const std::filesystem::path path = root / file.path;
        const std::string content = fileContent(tag, file);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(path);
        }
        const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (::close(fd) != 0 || !written) {
            fail(path);
        }
    }
}

// "absent", "link", "previous" or "new" for a whole bundle with that tag, else "incomplete".
inline std::string identify(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::file_status status = fs::symlink_status(root);
    if (status.type() == fs::file_type::not_found) {
        return "absent";
    }
    if (status.type() == fs::file_type::symlink) {
        return "link";
    }
    if (status.type() != fs::file_type::directory) {
        return "incomplete";
    }
    std::set<std::string> folders;
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::directory) {
            folders.insert(relative);
        } else if (type == fs::file_type::regular) {
            std::ifstream in(it->path(), std::ios::binary);
            files[relative].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            return "incomplete";
        }
    }
    if (folders != std::set<std::string>(std::begin(bundleFolders), std::end(bundleFolders)) ||
        files.size() != std::size(bundleFiles)) {
        return "incomplete";
    }
    for (const char* tag : {"previous", "new"}) {
        bool whole = true;
        for (const BundleFile& file : bundleFiles) {
            auto found = files.find(file.path);
            whole = whole && found != files.end() && found->second == fileContent(tag, file);
        }
        if (whole) {
            return tag;
        }
    }
    return "incomplete";
}

}  // namespace crashtest
