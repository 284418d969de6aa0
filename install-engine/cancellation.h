// Cooperative cancellation of one install attempt.
//
// `Cancellation` is a flag that is set once and never cleared. The application creates one per
// attempt and sets it from the main thread; the engine polls it from the attempt's thread and from
// its wait loops. Every member is safe to call from any thread.
//
// `check()` is the engine's one cancellation test: it throws `CancellationError` once the flag is
// set. `CancellationError` is a type of its own and never an `InstallerFailure`, so a cancelled
// attempt can always be told apart from a failed one.
#pragma once

#include <exception>
#include <mutex>

namespace engine {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override;
};

class Cancellation {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Sets the flag; calling it again changes nothing.
    void cancel();
    bool isCancelled() const;
    // Throws CancellationError when the flag is set; otherwise does nothing.
    void check() const;

private:
    mutable std::mutex lock_;
    bool requested_ = false;
};

}  // namespace engine
