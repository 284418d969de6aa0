#include "install-engine/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install-engine/curl_error.h"
#include "install-engine/installer_failure.h"
#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace engine {

namespace {

constexpr std::chrono::milliseconds pollInterval(100);
constexpr int maximumRedirects = 16;
// The body is gathered in memory up to this size before it goes to disk: one write per
// megabyte instead of one per TLS record (16 KiB).
constexpr size_t writeBufferSize = size_t(1) << 20;
constexpr long receiveBufferSize = 512 * 1024;

const char* const capMessage = "다운로드 크기 제한을 초과했습니다.";
const char* const notFoundMessage =
    "macOS 배포 파일을 찾을 수 없습니다. 서버의 최신 배포 등록 상태를 확인해 주세요.";

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

void initialiseCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw CurlError(result, curl_easy_strerror(result));
    }
}

// The body's temporary file, a hidden sibling of the destination so that the final move is one
// rename on the same file system. Removed on every path unless it was moved into place. Its name
// does not grow with the destination's, so any name the destination may have, up to the longest
// the file system allows, still leaves room for it.
class PartFile {
public:
    explicit PartFile(const fs::path& destination) {
        fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
        path_ = folder / ("." + platform::randomUuid() + ".part");
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_) {
            int error = errno;
            path_.clear();
            throw platform::posixError(error, "open", folder);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        fd_.reset();
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    void write(const char* data, size_t size) {
        platform::writeAll(fd_.get(), std::string_view(data, size), path_);
    }

    // Moves the file to `destination`, never replacing what is there.
    void moveTo(const fs::path& destination) {
        fd_.reset();
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
            throw platform::posixError(errno, "rename", destination);
        }
        path_.clear();
    }

private:
    fs::path path_;
    platform::UniqueFd fd_;
};

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        if (a != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// One fetch: the body's file and buffer, the totals, and what libcurl's callbacks learn about
// the response of the current hop. Callbacks never let an exception cross libcurl; they park it
// in `failure` and stop the transfer.
class Transfer {
public:
    Transfer(PartFile& file, int64_t maximumBytes, const Download::ProgressFunction& progress)
        : file_(file), maximumBytes_(maximumBytes), progress_(progress) {
        buffer_.reserve(writeBufferSize);
    }

    void beginHop(CURL* easy, const WebAddress& address) {
        easy_ = easy;
        address_ = &address;
        location_.reset();
        redirect_.reset();
        lastActivity_ = Clock::now();
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->header(std::string_view(data, size * count));
    }
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->body(data, size * count);
    }

    // Writes what has gathered and applies the write-report rule to the new totals.
    void flush() {
        if (buffer_.empty()) {
            return;
        }
        file_.write(buffer_.data(), buffer_.size());
        written_ += static_cast<int64_t>(buffer_.size());
        buffer_.clear();

        curl_off_t announced = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (written_ > maximumBytes_ || announced > maximumBytes_) {
            throw InstallerFailure(capMessage);
        }
        if (announced >= 1) {
            progress_(static_cast<double>(written_) / static_cast<double>(announced));
        } else {
            progress_(std::nullopt);
        }
    }

    void rethrowFailure() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }
    const std::optional<WebAddress>& redirect() const { return redirect_; }
    Clock::time_point lastActivity() const { return lastActivity_; }

private:
    size_t header(std::string_view line) {
        lastActivity_ = Clock::now();
        if (startsWithIgnoringCase(line, "http/")) {
            location_.reset();  // a new response begins (after an informational one, for instance)
        } else if (startsWithIgnoringCase(line, "location:")) {
            location_ = std::string(trimmed(line.substr(9)));
        } else if (trimmed(line).empty()) {
            long status = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && isRedirectStatus(status) && location_) {
                std::optional<WebAddress> next = WebAddress::parse(*location_, *address_);
                // Only a redirect to https is followed; any other makes this response the final one.
                if (next && next->scheme() == "https") {
                    redirect_ = std::move(next);
                    return 0;  // stops this hop; its body is of no interest
                }
            }
        }
        return line.size();
    }

    size_t body(const char* data, size_t size) {
        lastActivity_ = Clock::now();
        try {
            // Checked before anything is buffered, so no byte beyond the cap reaches the disk.
            if (written_ + static_cast<int64_t>(buffer_.size() + size) > maximumBytes_) {
                throw InstallerFailure(capMessage);
            }
            buffer_.insert(buffer_.end(), data, data + size);
            if (buffer_.size() >= writeBufferSize) {
                flush();
            }
        } catch (...) {
            failure_ = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return size;
    }

    PartFile& file_;
    int64_t maximumBytes_;
    const Download::ProgressFunction& progress_;
    std::vector<char> buffer_;
    int64_t written_ = 0;
    CURL* easy_ = nullptr;
    const WebAddress* address_ = nullptr;
    std::optional<std::string> location_;
    std::optional<WebAddress> redirect_;
    Clock::time_point lastActivity_;
    std::exception_ptr failure_;
};

void setOption(CURL* easy, CURLoption option, auto value) {
    CURLcode result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK) {
        throw CurlError(result, curl_easy_strerror(result));
    }
}

CurlError curlError(CURLcode code, const char* detail) {
    return CurlError(code, detail[0] != '\0' ? detail : curl_easy_strerror(code));
}

}  // namespace

Download::Download(fs::path destination, Cancellation& cancellation, int64_t maximumBytes,
                   ProgressFunction progress, DownloadTimeouts timeouts)
    : destination_(std::move(destination)),
      cancellation_(cancellation),
      maximumBytes_(maximumBytes),
      progress_(std::move(progress)),
      timeouts_(timeouts) {}

fs::path Download::fetch(const WebAddress& url) {
    cancellation_.check();
    initialiseCurlOnce();

    PartFile file(destination_);
    Transfer transfer(file, maximumBytes_, progress_);
    MultiHandle multi(curl_multi_init());
    if (!multi) {
        throw CurlError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    const char* trustedCertificates = std::getenv("SSL_CERT_FILE");
    const Clock::time_point deadline = Clock::now() + timeouts_.resource;

    WebAddress address = url;
    for (int redirects = 0;; ++redirects) {
        EasyHandle easy(curl_easy_init());
        if (!easy) {
            throw CurlError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        }
        char detail[CURL_ERROR_SIZE] = "";
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() < 1) {
            cancellation_.check();
            throw CurlError(CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        }
        setOption(easy.get(), CURLOPT_URL, address.text().c_str());
        setOption(easy.get(), CURLOPT_PROTOCOLS_STR, "https");
        setOption(easy.get(), CURLOPT_NOSIGNAL, 1L);
        // Removing a transfer whose name lookup is still in progress would otherwise wait for the
        // resolver thread, which a silent name server holds for tens of seconds: a cancellation
        // or a time-out must end the fetch at once. The thread is left to end by itself.
        setOption(easy.get(), CURLOPT_QUICK_EXIT, 1L);
        setOption(easy.get(), CURLOPT_ERRORBUFFER, detail);
        // The encodings libcurl can decode are offered and decoded, as a system HTTP client does;
        // the cap and the written total count the decoded bytes that reach the disk.
        setOption(easy.get(), CURLOPT_ACCEPT_ENCODING, "");
        setOption(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        setOption(easy.get(), CURLOPT_BUFFERSIZE, receiveBufferSize);
        setOption(easy.get(), CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        setOption(easy.get(), CURLOPT_HEADERDATA, &transfer);
        setOption(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        setOption(easy.get(), CURLOPT_WRITEDATA, &transfer);
        if (trustedCertificates != nullptr && trustedCertificates[0] != '\0') {
            setOption(easy.get(), CURLOPT_CAINFO, trustedCertificates);
            setOption(easy.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        transfer.beginHop(easy.get(), address);

        if (CURLMcode added = curl_multi_add_handle(multi.get(), easy.get()); added != CURLM_OK) {
            throw CurlError(CURLE_FAILED_INIT, curl_multi_strerror(added));
        }
        // Detaches the transfer from the multi handle before either goes away, on every path.
        struct Detach {
            CURLM* multi;
            CURL* easy;
            ~Detach() { curl_multi_remove_handle(multi, easy); }
        } detach{multi.get(), easy.get()};

        CURLcode result = CURLE_OK;
        for (bool done = false; !done;) {
            cancellation_.check();
            int running = 0;
            if (CURLMcode performed = curl_multi_perform(multi.get(), &running); performed != CURLM_OK) {
                throw CurlError(CURLE_FAILED_INIT, curl_multi_strerror(performed));
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done) {
                break;
            }
            transfer.rethrowFailure();
            transfer.flush();
            if (Clock::now() - transfer.lastActivity() > timeouts_.request) {
                // A cancellation requested meanwhile wins over the time-out, as it does over
                // libcurl's own failures below.
                cancellation_.check();
                throw CurlError(CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
            }
            if (CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, pollInterval.count(), nullptr);
                polled != CURLM_OK) {
                throw CurlError(CURLE_FAILED_INIT, curl_multi_strerror(polled));
            }
        }

        if (transfer.redirect()) {
            if (redirects == maximumRedirects) {
                cancellation_.check();
                throw CurlError(CURLE_TOO_MANY_REDIRECTS, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
            }
            address = *transfer.redirect();
            continue;
        }
        // Our own failures (the cap, a write error) come first: libcurl only saw the abort.
        transfer.rethrowFailure();
        if (result != CURLE_OK) {
            cancellation_.check();
            throw curlError(result, detail);
        }
        transfer.flush();
        cancellation_.check();

        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 404) {
            throw InstallerFailure(notFoundMessage);
        }
        if (status != 200) {
            throw InstallerFailure("다운로드 응답 오류: " + std::to_string(status));
        }
        file.moveTo(destination_);
        return destination_;
    }
}

}  // namespace engine
