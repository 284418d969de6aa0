// Runs a clean-up action when the scope ends, however it ends, unless dismissed first.
//
// The action must not throw: clean-up never fails an operation. Use it for one-off clean-ups;
// resources with a life of their own get a type of their own (UniqueFd, TemporaryFile, …).
#pragma once

#include <utility>

namespace platform {

template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (active_) {
            action_();
        }
    }

    void dismiss() { active_ = false; }

private:
    Action action_;
    bool active_ = true;
};

}  // namespace platform
