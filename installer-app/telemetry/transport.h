// Delivery of envelopes to one ingestion endpoint on a background thread of its own (libcurl).
//
// `send` queues and returns at once; the thread posts each envelope gzip-compressed with the auth
// header. A 429 answer stops delivery for the time its Retry-After names (60 s without one);
// envelopes sent meanwhile are dropped, as are envelopes beyond a bounded queue. A stored report
// named with an envelope is removed only once the server took it (2xx) or refused it for good
// (4xx other than 429); after no answer, any other answer, or a drop, the file stays for a later
// try. Nothing here throws to the caller or reports a delivery failure. Safe from any thread. The destructor aborts a
// transfer in flight and joins the thread, within a fraction of a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "installer-app/telemetry/dsn.h"

namespace app::telemetry {

class Transport {
public:
    explicit Transport(Dsn dsn);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    ~Transport();

    void send(std::string envelope, std::filesystem::path storedReport = {});
    // Waits until every queued envelope was handed over (or given up) or `timeout` passed; true
    // when nothing is left.
    bool flush(std::chrono::milliseconds timeout);
    // Aborts the transfer in flight, drops the queue and ends the thread; later sends are dropped.
    void stop();

private:
    struct Request {
        std::string envelope;
        std::filesystem::path storedReport;
    };

    void run();
    // Posts one envelope; returns the HTTP status (0 when no answer came) and the Retry-After text.
    long post(const std::string& envelope, std::string& retryAfter);

    Dsn dsn_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Request> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point blockedUntil_{};
    std::thread thread_;
};

}  // namespace app::telemetry
