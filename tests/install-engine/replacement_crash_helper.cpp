// The process that the replacement crash test kills. It swaps the bundle of one folder as the
// installer does:
//
//   replacement_crash_helper sequence FOLDER   recover → fill staging → sync staging → activate → commit
//   replacement_crash_helper recover FOLDER    recover only
//
// "FOLDER/Pendrel.app" is the bundle. The part under test is framed by two failing access()
// calls on fixed marker names, so that a trace of the run shows where it begins and ends; "B"
// and "E" on standard output tell a driver without a trace the same. Any failure exits with 1.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "install-engine/replacement.h"
#include "tests/install-engine/replacement_crash_bundle.h"

namespace {

void mark(const char* marker, char byte) {
    ::access(marker, F_OK);
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s sequence|recover FOLDER\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path folder = argv[2];
    try {
        engine::Replacement replacement(folder / "Pendrel.app", [](const std::string& message) {
            std::fprintf(stderr, "warning: %s\n", message.c_str());
        });
        mark("replacement-crash-begin", 'B');
        replacement.recover();
        if (mode == "sequence") {
            crashtest::writeBundle(replacement.staging(), "new");
            replacement.syncStaging();
            replacement.activate();
            try {
                replacement.commit();
            } catch (...) {
                replacement.rollback();
                throw;
            }
        }
        mark("replacement-crash-end", 'E');
    } catch (const std::exception& error) {
        std::fprintf(stderr, "replacement_crash_helper: %s\n", error.what());
        return 1;
    }
    return 0;
}
