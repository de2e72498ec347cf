/*
 * Hands the message to std::runtime_error, and defines the destructor out of line.
 */
#include "merovan/models/crypto/security_error.h"

namespace merovan {

SecurityError::SecurityError(const std::string& message) : std::runtime_error(message) {}

SecurityError::~SecurityError() = default;

}  // namespace merovan
