// Sets an environment variable for the object's life and restores the previous state afterwards
// (its old value, or its absence). Not thread-safe, as the environment itself is not: create it
// before starting threads that read the variable.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    ~ScopedEnvironmentVariable();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace testsupport
