/*
 * Implements the cancellation flag: cancel and isCancelled hold the mutex around the one boolean,
 * and check turns a set flag into CancellationError.
 */
#include "install-engine/cancellation.h"

namespace engine {

const char* CancellationError::what() const noexcept {
    return "The operation was cancelled.";
}

void Cancellation::cancel() {
    std::lock_guard guard(lock_);
    requested_ = true;
}

bool Cancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return requested_;
}

void Cancellation::check() const {
    if (isCancelled()) {
        throw CancellationError();
    }
}

}  // namespace engine
