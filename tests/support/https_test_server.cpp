/*
 * Runs the HTTPS test server as a python3 child and talks to it only through files in the state
 * folder. The constructor passes that folder and the port as arguments and reads the chosen port
 * from a "READY <port>" line on a pipe tied to the child's standard output. `serve` rewrites
 * routes.json whole on each call to say what each path answers. `requests` parses requests.jsonl,
 * one JSON record per line. Bodies travel as hex in both files, so any bytes survive JSON. The
 * destructor sends SIGTERM and reaps the child.
 */
#include "tests/support/https_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/unique_fd.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Start-up makes keys and certificates with openssl; a loaded sanitizer run may take a while.
constexpr int readyTimeoutMilliseconds = 30000;

// Two lowercase digits per byte, high half first: byte 0xA5 becomes "a5" and "\n" becomes "0a".
std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// Reads the digits in pairs; a lone trailing digit is dropped, because the loop needs i + 1 <
// size. A pair that is not hex makes std::stoi throw.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Each element must be a two-element array [name, value]; `at` throws on a shorter one. The order
// of the list is kept.
HeaderList headersFrom(const nlohmann::json& pairs) {
    HeaderList headers;
    for (const auto& pair : pairs) {
        headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return headers;
}

// Reads the server's "READY <port>" line, giving up when it exits or takes too long.
int readPort(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMilliseconds);
    while (line.find('\n') == std::string::npos) {
        // The time left is worked out again on each pass, so the 30 s limit covers the whole
        // start-up, not each read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        // poll returning 0 is a timeout; a negative result, EINTR included, is also treated as a
        // failed start.
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("the HTTPS test server did not start in time");
        }
        char buffer[64];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read of 0 is end of file. It can only come once the server has closed its standard
        // output, because the parent has already closed its own write end.
        if (got <= 0) {
            throw std::runtime_error("the HTTPS test server exited during start-up");
        }
        line.append(buffer, static_cast<size_t>(got));
    }
    // rfind with position 0 tests for a prefix. Any other first line, such as an error, is passed
    // on in the message.
    if (line.rfind("READY ", 0) != 0) {
        throw std::runtime_error("the HTTPS test server said: " + line);
    }
    // stoi reads the digits after "READY " and stops at the line feed.
    return std::stoi(line.substr(6));
}

}  // namespace

// No body is set, so the redirect is answered with an empty body.
TestResponse TestResponse::redirect(int status, std::string location) {
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// Both sides are lowered on each comparison, and the first header in received order wins.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    auto lower = [](std::string_view text) {
        std::string result(text);
        for (char& c : result) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return result;
    };
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) {
            return value;
        }
    }
    return std::nullopt;
}

// caFile_ can be built from state_ because state_ is declared first. The constructor writes
// routes.json as an empty object before the server is spawned, so the file exists from the
// server's first request.
HttpsTestServer::HttpsTestServer(int port) : caFile_(state_ / "ca.pem") {
    writeRoutes();
    int pipeFds[2];
    // With O_CLOEXEC the child keeps neither pipe end across exec. Its only write end is the copy
    // dup2 puts on its standard output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    platform::UniqueFd readEnd(pipeFds[0]);
    platform::UniqueFd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    std::string script = std::string(ZEPHRANE_TEST_SUPPORT_DIR) + "/https_server.py";
    std::string state = state_.path().string();
    std::string portText = std::to_string(port);
    char* arguments[] = {const_cast<char*>("python3"), script.data(), state.data(), portText.data(), nullptr};
    // posix_spawnp searches PATH for python3, and the child gets this process's environment.
    int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::system_error(spawned, std::generic_category(), "posix_spawnp python3");
    }
    // Closing the parent's write end is what lets readPort see end of file if the server dies.
    writeEnd.reset();
    try {
        // A constructor that throws runs no destructor, so the child is killed and reaped here.
        port_ = readPort(readEnd.get());
    } catch (...) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw;
    }
}

HttpsTestServer::~HttpsTestServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid is retried after EINTR so the child is always reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string HttpsTestServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// A path that is already served keeps its place and gets the new response. Any other path is
// appended. Either way the whole file is rewritten.
void HttpsTestServer::serve(const std::string& path, const TestResponse& response) {
    for (auto& route : routes_) {
        if (route.first == path) {
            route.second = response;
            writeRoutes();
            return;
        }
    }
    routes_.emplace_back(path, response);
    writeRoutes();
}

void HttpsTestServer::writeRoutes() const {
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& [path, response] : routes_) {
        nlohmann::json route;
        route["status"] = response.status;
        route["headers"] = nlohmann::json::array();
        for (const auto& [name, value] : response.headers) {
            route["headers"].push_back({name, value});
        }
        // A body file takes precedence over `body`. "none" for the length takes precedence over
        // `contentLength`. The chunk fields are written only when chunkSize > 0.
        if (response.bodyFile) {
            route["body_file"] = response.bodyFile->string();
        } else {
            route["body_hex"] = toHex(response.body);
        }
        if (response.omitContentLength) {
            route["content_length"] = "none";
        } else if (response.contentLength) {
            route["content_length"] = *response.contentLength;
        }
        if (response.chunkSize > 0) {
            route["chunk_size"] = response.chunkSize;
            route["chunk_delay"] = response.chunkDelaySeconds;
        }
        if (response.stallAfter) {
            route["stall_after"] = *response.stallAfter;
        }
        routes[path] = std::move(route);
    }
    // The server reads the file on every request: it must never see half of it.
    fs::path temporary = state_ / "routes.json.new";
    writeFile(temporary, routes.dump());
    // The temporary file sits in the same folder, so the rename replaces routes.json in one step.
    fs::rename(temporary, state_ / "routes.json");
}

std::vector<ReceivedRequest> HttpsTestServer::requests() const {
    std::vector<ReceivedRequest> requests;
    // Before the first request the file does not exist, and the result is empty.
    if (!fs::exists(state_ / "requests.jsonl")) {
        return requests;
    }
    std::istringstream lines(readFile(state_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        // A malformed line, or a record without one of the four keys, makes parse or at throw.
        nlohmann::json record = nlohmann::json::parse(line);
        requests.push_back({record.at("method").get<std::string>(), record.at("path").get<std::string>(),
                            headersFrom(record.at("headers")), fromHex(record.at("body_hex").get<std::string>())});
    }
    return requests;
}

}  // namespace testsupport
