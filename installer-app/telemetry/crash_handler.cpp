#include "installer-app/telemetry/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/posix_error.h"

namespace app::telemetry {

struct CrashHandler::Prepared {
    // The event's JSON without its closing brace, and the two file names, all ready before any
    // signal arrives: the handler may not allocate.
    std::string eventPrefix;
    std::string temporaryPath;
    std::string finalPath;
};

namespace {

struct FatalSignal {
    int number;
    const char* name;
    const char* description;
};

constexpr std::array<FatalSignal, 5> fatalSignals{{
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGABRT, "SIGABRT", "Aborted"},
}};

constexpr std::uintmax_t largestReport = 1024 * 1024;

std::atomic<CrashHandler::Prepared*> current{nullptr};
// Raised by a crashing thread before it reads `current`; a replaced report is freed only while
// this is zero.
std::atomic<int> readers{0};
std::atomic<bool> crashing{false};
std::array<struct sigaction, 5> previousActions{};
// Static, so that it outlives every handler, even during the process's exit.
alignas(16) char alternateStack[64 * 1024];
bool alternateStackSet = false;

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

void writeNumber(int fd, long long value) {
    char digits[24];
    std::size_t at = sizeof digits;
    bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        digits[--at] = '-';
    }
    writeAll(fd, digits + at, sizeof digits - at);
}

void writeReport(const CrashHandler::Prepared& prepared, const FatalSignal& signal) {
    int fd = ::open(prepared.temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeAll(fd, prepared.eventPrefix.data(), prepared.eventPrefix.size());
    writeText(fd, ",\"level\":\"fatal\",\"timestamp\":");
    writeNumber(fd, now.tv_sec);
    writeText(fd, ",\"exception\":{\"values\":[{\"type\":\"");
    writeText(fd, signal.name);
    writeText(fd, "\",\"value\":\"");
    writeText(fd, signal.description);
    writeText(fd, "\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,\"meta\":{\"signal\":{\"number\":");
    writeNumber(fd, signal.number);
    writeText(fd, ",\"name\":\"");
    writeText(fd, signal.name);
    writeText(fd, "\"}}}}]}}");
    bool complete = ::fsync(fd) == 0;
    ::close(fd);
    if (complete) {
        ::rename(prepared.temporaryPath.c_str(), prepared.finalPath.c_str());
    }
}

void handleFatalSignal(int number, siginfo_t*, void*) {
    int savedErrno = errno;
    std::size_t index = 0;
    while (index < fatalSignals.size() && fatalSignals[index].number != number) {
        ++index;
    }
    if (index == fatalSignals.size()) {
        return;
    }
    // Only the first crashing thread writes a report; any other one just dies the default way.
    if (!crashing.exchange(true)) {
        readers.fetch_add(1);
        if (const CrashHandler::Prepared* prepared = current.load()) {
            writeReport(*prepared, fatalSignals[index]);
        }
    }
    // Back to whatever handled the signal before (the default action, or a sanitizer's report),
    // and deliver it again: the signal is blocked while we run, so it arrives when we return.
    ::sigaction(number, &previousActions[index], nullptr);
    ::raise(number);
    errno = savedErrno;
}

}  // namespace

CrashHandler::CrashHandler(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);

    // A stack overflow leaves no stack for the handler: give this thread a spare one.
    if (!alternateStackSet) {
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        alternateStackSet = ::sigaltstack(&stack, nullptr) == 0;
    }
    crashing = false;
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_sigaction = handleFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(fatalSignals[i].number, &action, &previousActions[i]);
    }
}

CrashHandler::~CrashHandler() {
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        ::sigaction(fatalSignals[i].number, &previousActions[i], nullptr);
    }
    delete current.exchange(nullptr);
}

void CrashHandler::prepare(const nlohmann::json& event) {
    auto prepared = std::make_unique<Prepared>();
    prepared->eventPrefix = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    prepared->eventPrefix.pop_back();  // the closing brace; the handler writes the rest
    std::string id = event.at("event_id").get<std::string>();
    prepared->temporaryPath = (folder_ / (id + ".tmp")).string();
    prepared->finalPath = (folder_ / (id + ".json")).string();

    std::lock_guard guard(lock_);
    std::unique_ptr<Prepared> replaced(current.exchange(prepared.release()));
    // Published first, then checked: a thread that starts crashing after this check reads the new
    // report, so the old one may go unless a crash already began.
    if (readers.load() != 0 && replaced) {
        retired_.push_back(std::move(replaced));
    }
}

std::vector<PendingCrashReport> pendingCrashReports(const std::filesystem::path& folder) {
    struct Found {
        std::filesystem::file_time_type written;
        PendingCrashReport report;
    };
    std::vector<Found> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return {};
    }
    for (const auto& entry : entries) {
        const std::filesystem::path& file = entry.path();
        std::string extension = file.extension().string();
        if (extension != ".json" && extension != ".tmp") {
            continue;
        }
        std::error_code ignored;
        std::filesystem::file_status status = std::filesystem::symlink_status(file, ignored);
        if (std::filesystem::is_directory(status)) {
            continue;
        }
        std::uintmax_t size = std::filesystem::file_size(file, ignored);
        bool usable = extension == ".json" && std::filesystem::is_regular_file(status) && !ignored &&
                      size <= largestReport;
        std::filesystem::file_time_type written = std::filesystem::last_write_time(file, ignored);
        usable = usable && !ignored;
        nlohmann::json event;
        if (usable) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            event = nlohmann::json::parse(bytes, nullptr, false);
            usable = !in.bad() && event.is_object() && event.contains("event_id") && event["event_id"].is_string() &&
                     event["event_id"].get<std::string>().size() == 32 &&
                     event["event_id"].get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
        }
        if (usable) {
            found.push_back({written, {file, std::move(event)}});
        } else {
            std::filesystem::remove(file, ignored);
        }
    }

    // Oldest first; the name settles a tie, so the order does not depend on the directory's.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.written != b.written ? a.written < b.written : a.report.file < b.report.file;
    });
    std::size_t excess = found.size() > maxStoredCrashReports ? found.size() - maxStoredCrashReports : 0;
    std::vector<PendingCrashReport> reports;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i < excess) {
            std::error_code ignored;
            std::filesystem::remove(found[i].report.file, ignored);
        } else {
            reports.push_back(std::move(found[i].report));
        }
    }
    return reports;
}

}  // namespace app::telemetry
