/*
 * Defines a C-linkage getaddrinfo that callers in the process reach in place of the C library's.
 * Lookups of kHungHostName wait on a shared condition variable while `armed` is set and are
 * counted in `blocked`. Every other name is forwarded to the next definition, found with
 * dlsym(RTLD_NEXT). The class only sets or clears `armed` and waits on `blocked`, and one
 * condition variable signals both kinds of change.
 */
#include "tests/support/hung_name_lookup.h"

#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

namespace {

// Plain pthread objects with static initialisers: a resolver thread that libcurl left behind
// may still use them while the program's static objects are being destroyed.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
bool armed = false;
int blocked = 0;

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

// Uses CLOCK_REALTIME because pthread_cond_timedwait measures against it by default. For 1500 ms
// it adds 1 s and 500000000 ns, carrying one second when the nanoseconds reach 1e9.
timespec deadlineAfter(std::chrono::milliseconds limit) {
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(limit.count() / 1000);
    deadline.tv_nsec += static_cast<long>(limit.count() % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

extern "C" int getaddrinfo(const char* __restrict name, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict result) noexcept {
    if (name != nullptr && ::strcmp(name, testsupport::kHungHostName) == 0) {
        ::pthread_mutex_lock(&lock);
        // The broadcast wakes waitForBlockedLookup. The one at release-time exit wakes release.
        ++blocked;
        ::pthread_cond_broadcast(&changed);
        while (armed) {
            ::pthread_cond_wait(&changed, &lock);
        }
        --blocked;
        ::pthread_cond_broadcast(&changed);
        ::pthread_mutex_unlock(&lock);
        return EAI_AGAIN;
    }
    // The static is looked up once, on the first lookup of any other name.
    static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next != nullptr ? next(name, service, hints, result) : EAI_SYSTEM;
}

namespace testsupport {

HungNameLookups::HungNameLookups() {
    ::pthread_mutex_lock(&lock);
    armed = true;
    ::pthread_mutex_unlock(&lock);
}

HungNameLookups::~HungNameLookups() {
    release();
}

bool HungNameLookups::waitForBlockedLookup(std::chrono::milliseconds limit) {
    const timespec deadline = deadlineAfter(limit);
    ::pthread_mutex_lock(&lock);
    // The loop stops once a lookup is blocked or timedwait returns non-zero, such as ETIMEDOUT.
    // `blocked` is then checked again under the lock.
    while (blocked == 0 && ::pthread_cond_timedwait(&changed, &lock, &deadline) == 0) {
    }
    const bool found = blocked > 0;
    ::pthread_mutex_unlock(&lock);
    return found;
}

void HungNameLookups::release() {
    const timespec deadline = deadlineAfter(std::chrono::seconds(5));
    ::pthread_mutex_lock(&lock);
    armed = false;
    ::pthread_cond_broadcast(&changed);
    // Waits for blocked lookups to leave, but gives up after 5 s.
    while (blocked > 0 && ::pthread_cond_timedwait(&changed, &lock, &deadline) == 0) {
    }
    ::pthread_mutex_unlock(&lock);
}

}  // namespace testsupport
