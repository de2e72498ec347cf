#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// Cost of one scrypt hash. Stored with every hash, so the cost can rise later
// without invalidating what is stored.
struct ScryptParams {
    std::uint64_t n = 0;  // CPU/memory cost, a power of two above 1
    std::uint32_t r = 0;  // block size
    std::uint32_t p = 0;  // parallelism
    bool operator==(const ScryptParams&) const = default;
};

// Salted slow hashes of login passwords and recovery answers (scrypt from
// OpenSSL), in the text form
//     $scrypt$ln=<log2 n>,r=<r>,p=<p>$<Base64 salt>$<Base64 key>
// A hash is compared by recomputing it with its own salt and cost and
// comparing the keys in constant time. Thread-safe; nothing raises (a
// failure is logged and answered as no hash, or no match).
class PasswordHashUtils {
public:
    // About 70 ms per hash on the development machine (16 MiB of memory);
    // see bench_user_store.
    static constexpr ScryptParams DEFAULT_PARAMS{std::uint64_t{1} << 14, 8, 1};
    static constexpr std::size_t SALT_BYTES = 16;
    static constexpr std::size_t KEY_BYTES = 32;

    // The hash of the secret with a new random salt and the current cost;
    // nothing when the random source or scrypt fails.
    static std::optional<std::string> hash(std::string_view secret) noexcept;
    // True when the stored text is a hash of exactly this secret. A stored
    // text that is not a well-formed hash, or whose cost lies outside sane
    // bounds, never matches.
    static bool verify(std::string_view secret, std::string_view stored) noexcept;
    // Whether two secrets are equal, in time that depends on neither (both are
    // digested first, so their lengths do not show either). For secrets stored
    // in the earlier enciphered plain form.
    static bool equal_constant_time(std::string_view a, std::string_view b);
    // Whether the text has the form of a hash (its cost within bounds).
    static bool is_hash(std::string_view stored) noexcept;

    // The cost of new hashes. Test seam: the suite lowers it to stay fast.
    static ScryptParams params();
    static void set_params(ScryptParams params);
};

}  // namespace merovan
