#include "installer-app/telemetry/transport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "installer-app/telemetry/event.h"
#include "installer-app/telemetry/gzip.h"

namespace app::telemetry {

namespace {

constexpr std::size_t maxQueuedEnvelopes = 30;
constexpr std::chrono::seconds defaultRetryAfter{60};
constexpr std::chrono::seconds longestRetryAfter{24 * 60 * 60};
constexpr long connectTimeoutSeconds = 10;
constexpr long requestTimeoutSeconds = 30;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void removeFile(const std::filesystem::path& file) {
    if (!file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

// Whether the server is done with an envelope: it took it, or it will never take it. A 429 only
// asks for a later try, and 5xx, a redirect or no answer at all (0) say nothing about the report.
bool serverIsDone(long status) {
    return (status >= 200 && status < 300) || (status >= 400 && status < 500 && status != 429);
}

size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Keeps the value of a Retry-After header; the server's other headers do not matter here.
size_t readHeader(char* data, size_t size, size_t count, void* target) {
    std::string line(data, size * count);
    static const std::string name = "retry-after:";
    if (line.size() > name.size()) {
        bool matches = true;
        for (std::size_t i = 0; i < name.size() && matches; ++i) {
            matches = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        }
        if (matches) {
            std::string value = line.substr(name.size());
            auto first = value.find_first_not_of(" \t");
            auto last = value.find_last_not_of(" \t\r\n");
            *static_cast<std::string*>(target) = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        }
    }
    return size * count;
}

// Retry-After in delay-seconds; anything else (an HTTP date, garbage) counts as absent.
std::chrono::seconds retryDelay(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return defaultRetryAfter;
    }
    return std::min(std::chrono::seconds(std::stol(text)), longestRetryAfter);
}

}  // namespace

Transport::Transport(Dsn dsn) : dsn_(std::move(dsn)), thread_([this] { run(); }) {}

Transport::~Transport() {
    stop();
}

void Transport::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Transport::send(std::string envelope, std::filesystem::path storedReport) {
    std::lock_guard guard(lock_);
    bool blocked = std::chrono::steady_clock::now() < blockedUntil_;
    // A dropped envelope's stored report stays where it is, for the next start.
    if (!stopping_ && !blocked && queue_.size() < maxQueuedEnvelopes) {
        queue_.push_back({std::move(envelope), std::move(storedReport)});
        changed_.notify_all();
    }
}

bool Transport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return stopping_ || (queue_.empty() && !busy_); }) &&
           queue_.empty() && !busy_;
}

void Transport::run() {
    std::unique_lock guard(lock_);
    while (true) {
        changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            break;
        }
        Request request = std::move(queue_.front());
        queue_.pop_front();
        if (std::chrono::steady_clock::now() < blockedUntil_) {
            // Dropped for the rate limit; a stored report waits for the next start.
            changed_.notify_all();
            continue;
        }
        busy_ = true;
        guard.unlock();

        std::string retryAfter;
        long status = 0;
        try {
            status = post(request.envelope, retryAfter);
        } catch (...) {
            // Out of memory or a refusal of zlib: this envelope is not sent (a stored report stays),
            // and the installer goes on.
        }
        if (serverIsDone(status)) {
            removeFile(request.storedReport);
        }

        guard.lock();
        if (status == 429) {
            blockedUntil_ = std::chrono::steady_clock::now() + retryDelay(retryAfter);
        }
        busy_ = false;
        changed_.notify_all();
    }
    // Whatever is still queued is dropped; its files wait for the next start.
    queue_.clear();
    busy_ = false;
    changed_.notify_all();
}

long Transport::post(const std::string& envelope, std::string& retryAfter) {
    std::string body = gzipCompress(envelope);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        return 0;
    }
    curl_slist* raw = nullptr;
    for (const std::string& header : {"X-Sentry-Auth: " + dsn_.authHeader(std::string(clientName) + "/" + clientVersion),
                                      std::string("Content-Type: application/x-sentry-envelope"),
                                      std::string("Content-Encoding: gzip")}) {
        curl_slist* longer = curl_slist_append(raw, header.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(raw);
            return 0;
        }
        raw = longer;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, dsn_.envelopeUrl.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &retryAfter);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Never wait for a pending name lookup when the transfer is removed: `stop` runs at exit.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, requestTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
    // Trust what curl's own tool trusts: the system store, or SSL_CERT_FILE when it is set.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
        curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
    }
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        return 0;
    }

    // The multi interface lets `stop` end a transfer to a server that never answers at once
    // instead of after the request time-out.
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            break;
        }
        if (running > 0) {
            {
                std::lock_guard guard(lock_);
                if (stopping_) {
                    break;
                }
            }
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        }
    }
    long status = 0;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->data.result == CURLE_OK) {
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        }
    }
    curl_multi_remove_handle(multi.get(), e);
    return status;
}

}  // namespace app::telemetry
