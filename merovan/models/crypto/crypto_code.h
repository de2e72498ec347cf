#pragma once

#include <string_view>

#include "merovan/utils/base/status.h"

namespace merovan {

// The codes of the encryption service's answers (Status::code()). A failure
// says what went wrong; a result that is merely "nothing" (a value that does
// not authenticate, nothing given) is a success holding std::nullopt.
struct CryptoCode {
    // No key to work with: the credential store has no entry, cannot answer
    // (locked, unavailable, denied), or holds something that is not a key.
    static constexpr std::string_view KEY_UNAVAILABLE = "key_unavailable";
    // The data does not authenticate with the current key (where that is a
    // failure: documents and the checked form of the file road).
    static constexpr std::string_view NOT_DECIPHERED = "not_deciphered";
    // Input that cannot be read: not an envelope, data that is not Base64,
    // a plaintext that is not UTF-8 text or not JSON.
    static constexpr std::string_view INVALID_DATA = "invalid_data";
    // A value of a kind that is not encrypted (truth value, fractional
    // number, JSON that cannot be written), or a record member that is not
    // the mapping its field table says.
    static constexpr std::string_view REFUSED_KIND = "refused_kind";
    // The cipher or the random source failed (logged where it happened).
    static constexpr std::string_view CIPHER_FAILED = "cipher_failed";
    // The credential store refused to keep the key.
    static constexpr std::string_view STORE_REFUSED = "store_refused";
    // The file to encrypt does not exist, or cannot be read.
    static constexpr std::string_view MISSING_FILE = "missing_file";
    static constexpr std::string_view UNREADABLE_FILE = "unreadable_file";
    // A method name outside the handler table.
    static constexpr std::string_view UNSUPPORTED_METHOD = "unsupported_method";
    // Something the library uses raised (memory, the standard library, the
    // credential store's client); caught at the library's edge.
    static constexpr std::string_view INTERNAL_FAILURE = "internal_failure";

    // Successes of the start-up key set-up.
    static constexpr std::string_view KEY_EXISTING = "key_existing";
    static constexpr std::string_view KEY_CREATED = "key_created";

    // Inside a catch block: INTERNAL_FAILURE with the text of the exception
    // being handled, logged at ERROR. The public functions of the library
    // end in `catch (...) { return CryptoCode::caught_failure(); }`, so no
    // exception reaches a caller.
    static Status caught_failure() noexcept;
};

}  // namespace merovan
