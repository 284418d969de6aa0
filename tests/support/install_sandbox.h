// A sandbox in which whole install attempts run for real, for the engine's end-to-end tests, its
// benchmark and the demo.
//
// It holds:
// - a temporary home directory (its "Applications" folder is not made: the attempt makes it);
// - a test system root (SystemVersion 14.5, see test_system_root.h) with recording stand-ins for
//   /usr/bin/codesign, /usr/sbin/spctl and /usr/bin/open that exit 0 unless told otherwise;
// - a minisign key pair, and an installer resources folder holding a small "icon.png";
// - the HTTPS test server on 127.0.0.1, trusted through SSL_CERT_FILE while the sandbox lives,
//   serving the release manifest at "/manifest.json" and the archives `publish` made.
// `configuration()` is a valid product configuration that points at all of this.
//
// The sandbox sets QUILLMERE_SYSTEM_ROOT and SSL_CERT_FILE for its lifetime and restores them
// afterwards; create it on the test's thread before anything reads them, and one at a time per
// process. Setting up throws std::runtime_error (or the file system's error) when a tool fails.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "install-engine/product_configuration.h"
#include "tests/support/https_test_server.h"
#include "tests/support/release_builder.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_system_root.h"

namespace testsupport {

class InstallSandbox {
public:
    InstallSandbox();
    InstallSandbox(const InstallSandbox&) = delete;
    InstallSandbox& operator=(const InstallSandbox&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path applications() const { return home() / "Applications"; }
    // Where the attempt installs the launcher: home/Applications/Pendrel.app.
    std::filesystem::path installPath() const { return applications() / "Pendrel.app"; }
    std::filesystem::path resources() const { return workspace_ / "Resources"; }
    TestSystemRoot& systemRoot() { return systemRoot_; }
    HttpsTestServer& server() { return server_; }
    const SigningKey& key() const { return key_; }

    // Names the sandbox's manifest, key and a Team ID; no instance and no shortcut bundle.
    engine::ProductConfiguration configuration() const;

    // Builds and signs the release archive of `release` and serves it at
    // "/releases/Pendrel-VERSION.tar.gz" (shaped by `archiveResponse`, whose body is replaced by
    // the archive), with "/manifest.json" naming it by a relative address. Returns the archive.
    std::filesystem::path publish(const ReleaseBundle& release, TestResponse archiveResponse = {});

    // Writes the shortcut bundle the installer carries (Helpers/Kelvane.app beside the resources)
    // for `instance`, naming `executable` in its information property list.
    void writeEmbeddedShortcut(const std::string& instance, const std::string& executable = "Kelvane");

    // Puts a bundle of `version` at `bundle` (by default the install path), as an earlier attempt
    // would have left it.
    void installBundle(const std::string& version);
    void installBundle(const std::string& version, const std::filesystem::path& bundle);
    // The version recorded in a bundle made by the release builder, "" when there is none.
    static std::string versionAt(const std::filesystem::path& bundle);

    // Gives the home folder, the installer's resources, the system root and the server's
    // certificate to the unprivileged user (see forked_child.h), so that attempts can run in a
    // child acting as that user. Call it again after adding to them.
    void giveToUnprivilegedUser();

    // The entries of the Applications folder, by name, sorted; empty when it does not exist.
    std::vector<std::string> applicationsEntries() const;

    // The messages of a log file, without their time stamps, in order; a message's continuation
    // lines are joined to it with line feeds.
    static std::vector<std::string> logMessages(const std::filesystem::path& logFile);

private:
    TemporaryFolder home_;
    TemporaryFolder workspaceFolder_;
    std::filesystem::path workspace_ = workspaceFolder_.path();
    TestSystemRoot systemRoot_;
    SigningKey key_;
    HttpsTestServer server_;
    ScopedEnvironmentVariable trust_;
};

}  // namespace testsupport
