#include "merovan/models/crypto/crypto_code.h"

#include <QLoggingCategory>

#include <exception>
#include <string>

namespace {
// Internal linkage: every source names its category lc.
Q_LOGGING_CATEGORY(lc, "crypto")
}  // namespace

namespace merovan {

Status CryptoCode::caught_failure() noexcept
{
    std::string text = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    qCCritical(lc, "Encryption service failure: %s", text.c_str());
    return Status::failure(std::string(INTERNAL_FAILURE), std::move(text));
}

}  // namespace merovan
