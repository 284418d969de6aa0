// Extracts one release archive with AppArchive::extract and prints the wall time in seconds and
// the process's peak resident memory in KiB: "SECONDS KIB".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "install-engine/app_archive.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extract_bench ARCHIVE TARGET\n");
        return 2;
    }
    engine::Cancellation cancellation;
    auto start = std::chrono::steady_clock::now();
    try {
        engine::AppArchive::extract(argv[1], argv[2], "Pendrel.app", cancellation, 8ULL << 30,
                                    [](const engine::InstallProgress&) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "extract_bench: %s\n", error.what());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
    return 0;
}
