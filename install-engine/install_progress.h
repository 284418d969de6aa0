// One progress report of an install attempt: the status text, an optional fraction from 0 to 1
// (absent means indeterminate) and whether the phase is critical (neither cancel nor close).
//
// A plain immutable value, copied freely between threads. Progress travels as calls of a
// `ProgressOperation`, which the engine calls on the attempt's thread; the receiver moves each
// value to its own thread itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace engine {

class InstallProgress {
public:
    InstallProgress(std::string message, std::optional<double> fraction, bool critical)
        : message_(std::move(message)), fraction_(fraction), critical_(critical) {}

    const std::string& message() const { return message_; }
    std::optional<double> fraction() const { return fraction_; }
    bool critical() const { return critical_; }

    friend bool operator==(const InstallProgress&, const InstallProgress&) = default;

private:
    std::string message_;
    std::optional<double> fraction_;
    bool critical_;
};

using ProgressOperation = std::function<void(const InstallProgress&)>;

}  // namespace engine
