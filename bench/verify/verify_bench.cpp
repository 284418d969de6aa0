// Time of SignatureVerification::verify on a 1 GiB file against `minisign -V` on the same file
// and signature. The key pair and the signature are made by minisign in a scratch folder given as
// the only argument. Runs alternate after one warm-up of each, which also puts the file in the
// page cache for both; each side reports its median.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "install-engine/cancellation.h"
#include "install-engine/signature_verification.h"
#include "tests/support/minisign.h"

using bench::median;
using bench::seconds;
using testsupport::runMinisign;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t fileSize = std::size_t{1} << 30;
constexpr int runs = 5;

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: bench-verify SCRATCH_FOLDER\n");
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        const fs::path file = folder / "release.bin";
        const std::string pub = (folder / "key.pub").string();
        const std::string key = (folder / "key.key").string();
        const std::string sig = file.string() + ".minisig";
        {
            std::vector<std::uint8_t> data(fileSize);
            randombytes_buf(data.data(), data.size());
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            if (!out.flush()) {
                throw std::runtime_error("cannot write " + file.string());
            }
        }
        runMinisign({"-G", "-W", "-f", "-p", pub, "-s", key});
        runMinisign({"-S", "-s", key, "-m", file.string(), "-x", sig, "-t", "benchmark"});
        const std::vector<std::uint8_t> publicKey = readBytes(pub);
        const std::vector<std::uint8_t> signature = readBytes(sig);

        const auto ours = [&] {
            engine::Cancellation cancellation;
            engine::SignatureVerification::verify(file, publicKey, signature, cancellation);
        };
        const auto peer = [&] { runMinisign({"-V", "-q", "-p", pub, "-m", file.string(), "-x", sig}); };
        ours();
        peer();
        std::vector<double> ourTimes;
        std::vector<double> peerTimes;
        for (int run = 0; run < runs; ++run) {
            ourTimes.push_back(seconds(ours));
            peerTimes.push_back(seconds(peer));
        }
        const double ourMedian = median(ourTimes);
        const double peerMedian = median(peerTimes);
        std::printf("verify: ratio %.3f (ours %.3f s, peer minisign -V %.3f s, 1 GiB file)\n", ourMedian / peerMedian,
                    ourMedian, peerMedian);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "verify: %s\n", error.what());
        return 1;
    }
}
