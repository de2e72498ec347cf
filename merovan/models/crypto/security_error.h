#pragma once

#include <stdexcept>
#include <string>

namespace merovan {

// Raised by the encryption service where an operation fails with an error
// (no key, credential store unavailable, unusable input, undecryptable
// document). Results that are merely "nothing" come back as std::nullopt.
class SecurityError : public std::runtime_error {
public:
    explicit SecurityError(const std::string& message);
    ~SecurityError() override;
};

}  // namespace merovan
