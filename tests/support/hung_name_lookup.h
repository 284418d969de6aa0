// Name lookups that never answer, as on a network whose name server is silent: for tests of what
// waits on a lookup in progress.
//
// A program that uses `HungNameLookups` gets this file's own `getaddrinfo`, which overrides the C
// library's for the whole process, libcurl's resolver threads included (the program exports it
// because libcurl refers to it; no preloading is needed, so it works under the sanitizers too).
// Every lookup passes through to the C library unchanged, except a lookup of `kHungHostName`
// while a `HungNameLookups` object is armed: that one blocks until `release`, then fails with
// EAI_AGAIN. Safe from any thread; create at most one object at a time.
#pragma once

#include <chrono>

namespace testsupport {

inline constexpr const char* kHungHostName = "name-server-never-answers.test";

class HungNameLookups {
public:
    HungNameLookups();
    HungNameLookups(const HungNameLookups&) = delete;
    HungNameLookups& operator=(const HungNameLookups&) = delete;
    // Releases, if not done yet.
    ~HungNameLookups();

    // Waits up to `limit` until some lookup of the name is blocked; true when one is.
    bool waitForBlockedLookup(std::chrono::milliseconds limit);
    // Lets every blocked lookup fail, and later ones fail at once; waits up to 5 s until the
    // blocked ones have returned.
    void release();
};

}  // namespace testsupport
