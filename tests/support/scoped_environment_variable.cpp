/*
 * Records the variable's prior value before overwriting it, and restores or unsets it on
 * destruction.
 */
#include "tests/support/scoped_environment_variable.h"

#include <stdlib.h>

namespace testsupport {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    // The pointer from getenv may change with the next setenv, so its value is copied first.
    if (const char* previous = ::getenv(name_.c_str()); previous != nullptr) {
        previous_ = previous;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace testsupport
