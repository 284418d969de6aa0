// libFuzzer target: arbitrary bytes as the tar payload of a release archive, extracted into a
// scratch area. The run fails (abort) when anything appears outside the extraction target, or
// when the extraction throws anything but the errors it is documented to throw.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "install-engine/app_archive.h"
#include "install-engine/gzip_decoder.h"
#include "install-engine/installer_failure.h"
#include "install-engine/tar_reader.h"
#include "tests/support/encodings.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void escaped(const fs::path& path) {
    std::fprintf(stderr, "written outside the target: %s\n", path.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::TemporaryFolder scratch;
    fs::create_directory(scratch / "outside");
    // Gzip at level 1: fast, and the decoder is not what is fuzzed here.
    const std::string_view tar(reinterpret_cast<const char*>(data), size);
    testsupport::writeFile(scratch / "release.tar.gz", testsupport::gzip(tar, 1));

    engine::Cancellation cancellation;
    try {
        engine::AppArchive::extract(scratch / "release.tar.gz", scratch / "extracted", "Pendrel.app", cancellation,
                                    1 << 20, [](const engine::InstallProgress&) {});
    } catch (const engine::InstallerFailure&) {
    } catch (const engine::ArchiveError&) {
    } catch (const engine::GzipError&) {
    } catch (const std::system_error&) {
    }

    // Everything but the archive and the empty "outside" folder must lie in the target.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename();
        if (name != "release.tar.gz" && name != "outside" && name != "extracted") {
            escaped(entry.path());
        }
    }
    if (!fs::is_empty(scratch / "outside")) {
        escaped(scratch / "outside");
    }
    struct stat status {};
    if (::lstat((scratch / "outside").c_str(), &status) != 0 || (status.st_mode & 07777) != 0755) {
        escaped(scratch / "outside");
    }
    if (fs::exists(scratch / "extracted/.payload.tar")) {
        escaped(scratch / "extracted/.payload.tar");
    }
    return 0;
}
