// Fetches one address into one file with engine::Download, as the install attempt fetches the
// release archive (4 GiB cap, a progress function that does nothing).
// Usage: download-bench URL DESTINATION
#include <cstdio>
#include <exception>

#include "install-engine/download.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL DESTINATION\n", argv[0]);
        return 2;
    }
    try {
        auto address = engine::WebAddress::parse(argv[1]);
        if (!address) {
            std::fprintf(stderr, "not an address: %s\n", argv[1]);
            return 2;
        }
        engine::Cancellation cancellation;
        engine::Download download(argv[2], cancellation, int64_t(4) << 30, [](std::optional<double>) {});
        download.fetch(*address);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
