/*
 * Assembles one install environment out of the test helpers. The constructor installs the
 * recording tools and writes the resources icon. `configuration` points a product at the server's
 * manifest and the sandbox key. `publish` builds, signs and serves a release archive together with
 * the manifest naming it. The other members set up earlier state, such as installed bundles, a
 * shortcut bundle or ownership by the unprivileged user, and read results back from the
 * Applications folder and from logs.
 */
#include "tests/support/install_sandbox.h"

#include <cairo.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/support/forked_child.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr const char* kTools[] = {"/usr/bin/codesign", "/usr/sbin/spctl", "/usr/bin/open"};

// A small opaque PNG, drawn with cairo, as the product icon in the installer's resources.
void writeIcon(const fs::path& file) {
    // A 64 by 64 surface; painting covers all of it, which makes the icon opaque. The surface is
    // destroyed before the throw so it is freed on both paths.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 0.2, 0.4, 0.8);
    cairo_paint(context);
    cairo_destroy(context);
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write the test icon: " + file.string());
    }
}

}  // namespace

// Members start in declaration order. key_ comes after workspace_, which it writes into. trust_
// comes last, after server_ has created the CA file it names.
InstallSandbox::InstallSandbox()
    : key_(SigningKey::generate(workspace_ / "key")), trust_("SSL_CERT_FILE", server_.caFile().string()) {
    for (const char* tool : kTools) {
        systemRoot_.installRecordingTool(tool);
    }
    fs::create_directories(resources());
    writeIcon(resources() / "icon.png");
}

engine::ProductConfiguration InstallSandbox::configuration() const {
    engine::ProductConfiguration configuration;
    configuration.title = "Pendrel";
    configuration.tagline = "펜드렐 런처";
    configuration.windowTitle = "Pendrel 설치";
    configuration.appBundleName = "Pendrel.app";
    configuration.appBundleId = "dev.tql.quillmere";
    // The manifest address goes through the server's url, so it carries the port chosen at start.
    configuration.manifestURL = server_.url("/manifest.json");
    configuration.publicKey = key_.publicKeyBase64();
    configuration.teamId = "ABCDE12345";
    return configuration;
}

fs::path InstallSandbox::publish(const ReleaseBundle& release, TestResponse archiveResponse) {
    const std::string name = "Pendrel-" + release.version + ".tar.gz";
    const fs::path archive = workspace_ / "releases" / name;
    fs::create_directories(archive.parent_path());
    buildReleaseArchive(archive, release);

    // The body is cleared and bodyFile set, so the server reads the archive when the request
    // arrives.
    archiveResponse.body.clear();
    archiveResponse.bodyFile = archive;
    server_.serve("/releases/" + name, archiveResponse);

    nlohmann::ordered_json manifest;
    manifest["version"] = release.version;
    // This relative address resolves against "/manifest.json" to "/releases/NAME", the path served
    // above.
    manifest["url"] = "releases/" + name;
    // ordered_json keeps version, url and signature in that order. Each publish replaces the
    // manifest, so only the latest release is named.
    manifest["signature"] = key_.signBase64(archive);
    TestResponse manifestResponse;
    manifestResponse.headers = {{"Content-Type", "application/json"}};
    manifestResponse.body = manifest.dump();
    server_.serve("/manifest.json", manifestResponse);
    return archive;
}

void InstallSandbox::writeEmbeddedShortcut(const std::string& instance, const std::string& executable) {
    // Helpers sits in the workspace beside Resources, where the installer's resources are.
    const fs::path contents = workspace_ / "Helpers/Kelvane.app/Contents";
    fs::create_directories(contents / "MacOS");
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "  <key>CFBundleExecutable</key>\n  <string>" + executable + "</string>\n"
              "  <key>QuillmereInstanceID</key>\n  <string>" + instance + "</string>\n"
              "</dict>\n</plist>\n");
    writeFile(contents / "MacOS/Kelvane", arm64MachOStub());
}

void InstallSandbox::installBundle(const std::string& version) {
    installBundle(version, installPath());
}

void InstallSandbox::installBundle(const std::string& version, const fs::path& bundle) {
    const fs::path staging = workspace_ / "bundles" / version;
    // The staging folder is emptied first, so installing the same version twice starts clean.
    fs::remove_all(staging);
    fs::create_directories(staging);
    ReleaseBundle release;
    release.version = version;
    const fs::path made = writeBundle(staging, release);
    fs::create_directories(bundle.parent_path());
    // Moves the bundle that writeBundle made to the target, creating the target's parent first.
    fs::rename(made, bundle);
}

std::string InstallSandbox::versionAt(const fs::path& bundle) {
    std::error_code error;
    // The error_code form makes a missing or unreadable path count as no version instead of
    // throwing.
    if (!fs::is_regular_file(bundle / "Contents/Resources/version.txt", error)) {
        return "";
    }
    std::string version = readFile(bundle / "Contents/Resources/version.txt");
    // Only trailing line feeds are removed: "1.2\n\n" gives "1.2".
    while (!version.empty() && version.back() == '\n') {
        version.pop_back();
    }
    return version;
}

void InstallSandbox::giveToUnprivilegedUser() {
    giveTreeToUnprivilegedUser(home());
    giveTreeToUnprivilegedUser(workspace_);
    giveTreeToUnprivilegedUser(systemRoot_.path());
    // Only the state folder itself and ca.pem are handed over, not the rest of the server's state.
    testsupport::giveToUnprivilegedUser(server_.caFile().parent_path());
    testsupport::giveToUnprivilegedUser(server_.caFile());
}

std::vector<std::string> InstallSandbox::applicationsEntries() const {
    std::vector<std::string> names;
    std::error_code error;
    // An error, such as a missing folder, ends the loop, leaving whatever was read so far.
    for (fs::directory_iterator entry(applications(), error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    // Sorting makes the result independent of directory order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> InstallSandbox::logMessages(const fs::path& logFile) {
    std::vector<std::string> messages;
    std::ifstream input(logFile);
    for (std::string line; std::getline(input, line);) {
        // "2026-01-01T00:00:00Z message": the message starts after the first blank; a line
        // indented by two blanks continues the entry before it.
        if (line.starts_with("  ") && !messages.empty()) {
            // With "T msg" followed by "  more", the result is "msg\nmore". An indented first line
            // has no entry to join, so it is handled as a message of its own.
            messages.back() += "\n" + line.substr(2);
            continue;
        }
        const std::size_t blank = line.find(' ');
        messages.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return messages;
}

}  // namespace testsupport
