// The one way the engine reports a failure that an undo step followed.
//
// `withUndo(action, undo, prefix, separator)` runs `action`; when it throws, it runs `undo`. A
// successful undo lets the first error through unchanged (the same exception object); a failed one
// throws one InstallerFailure that joins both causes: prefix + the first error's description +
// separator + the second's. `describe` is an error's description as users see it: `what()` of a
// std::exception (the message of an InstallerFailure), a fixed text for anything else.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "install-engine/installer_failure.h"

namespace engine {

std::string describe(const std::exception_ptr& error);

template <typename Action, typename Undo>
void withUndo(Action&& action, Undo&& undo, std::string_view prefix, std::string_view separator) {
    try {
        action();
    } catch (...) {
        std::exception_ptr first = std::current_exception();
        try {
            undo();
        } catch (...) {
            throw InstallerFailure(std::string(prefix) + describe(first) + std::string(separator) +
                                   describe(std::current_exception()));
        }
        throw;
    }
}

}  // namespace engine
