// One syncfs of a bundle's file system (platform::syncFileSystem, what a swap uses) against an
// fsync of every file and folder of the bundle.
//
// `sync-bench ROUNDS` writes, ROUNDS times for each way and alternating between them, a bundle
// and an archive of its size beside it (the download an attempt leaves unwritten until its work
// folder goes), on the file system of $TMPDIR or /tmp, after a sync() that leaves nothing else
// of ours unwritten; then times the bundle's sync alone. Prints one line per bundle shape with
// the ratio of the medians, the syncfs over the per-file fsyncs. The syncfs is kept for its worst
// case: per-file fsyncs win slightly on a few large files but cost one journal commit each, which
// a bundle of many small files pays thousands of times.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "platform/durable_storage.h"
#include "platform/unique_fd.h"
#include "tests/support/noise.h"

namespace fs = std::filesystem;

namespace {

struct Shape {
    const char* name;
    int folders;
    int filesPerFolder;
    std::size_t fileBytes;
};

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void fsyncEntry(const fs::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
        throw std::runtime_error("cannot sync " + path.string());
    }
}

// The peer: each regular file, then each folder after its entries, with an fsync of its own.
void syncEachEntry(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            syncEachEntry(entry.path());
        } else if (entry.is_regular_file() && !entry.is_symlink()) {
            fsyncEntry(entry.path());
        }
    }
    fsyncEntry(folder);
}

// The bundle at work/Bundle.app and its archive at work/release.tar.gz, unwritten.
fs::path prepare(const fs::path& work, const Shape& shape, std::uint64_t& state) {
    fs::remove_all(work);
    ::sync();
    const fs::path bundle = work / "Bundle.app";
    std::size_t total = 0;
    for (int folder = 0; folder < shape.folders; ++folder) {
        const fs::path path = bundle / "Contents" / "Resources" / ("folder-" + std::to_string(folder));
        fs::create_directories(path);
        for (int file = 0; file < shape.filesPerFolder; ++file) {
            write(path / ("file-" + std::to_string(file)), testsupport::noise(shape.fileBytes, state));
            total += shape.fileBytes;
        }
    }
    write(work / "release.tar.gz", testsupport::noise(total, state));
    return bundle;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* temporary = std::getenv("TMPDIR");
    const fs::path work = fs::path(temporary && *temporary ? temporary : "/tmp") /
                          ("sync-bench-" + std::to_string(::getpid()));
    const Shape shapes[] = {
        {"300 MiB in 8 MiB files", 1, 38, 8 * 1024 * 1024},
        {"20,000 files of 4 KiB", 200, 100, 4096},
    };
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (const Shape& shape : shapes) {
        std::vector<double> fileSystem;
        std::vector<double> eachEntry;
        for (int round = 0; round < rounds; ++round) {
            fs::path bundle = prepare(work, shape, state);
            fileSystem.push_back(bench::seconds([&] { platform::syncFileSystem(bundle); }));
            bundle = prepare(work, shape, state);
            eachEntry.push_back(bench::seconds([&] { syncEachEntry(bundle); }));
        }
        const double ours = bench::median(fileSystem);
        const double peer = bench::median(eachEntry);
        std::printf("sync: ratio %.3f (ours syncfs %.3f s, peer fsync of each file and folder %.3f s; %s beside an "
                    "unwritten archive of its size, median of %d)\n",
                    ours / peer, ours, peer, shape.name, rounds);
    }
    fs::remove_all(work);
    return 0;
}
