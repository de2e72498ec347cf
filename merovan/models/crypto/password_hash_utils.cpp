/*
 * Makes and checks self-describing scrypt hashes. hash draws a salt, derives a key at the current
 * cost and writes cost, salt and key as text; verify parses such text and derives again with the
 * values found there. Both pass the cost through within_bounds before any derivation, so neither a
 * setting nor a stored text can demand unlimited work. The current cost is shared by all threads
 * behind a mutex.
 */
#include "merovan/models/crypto/password_hash_utils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QLoggingCategory>

#include <charconv>
#include <mutex>

#include "merovan/models/crypto/crypto_code.h"
#include "merovan/utils/base/base64_utils.h"

Q_LOGGING_CATEGORY(lcPasswordHash, "password_hash_utils")

namespace merovan {

namespace {

constexpr std::string_view PREFIX = "$scrypt$";
// Bounds on a stored cost: a damaged or crafted hash must not make a login
// spend gigabytes or minutes.
constexpr unsigned MAX_LOG2_N = 20;
constexpr std::uint32_t MAX_R = 32;
constexpr std::uint32_t MAX_P = 16;
// 256 MiB. The separate limits on n and r would together allow far more, so their product is
// capped too.
constexpr std::uint64_t MAX_MEMORY = std::uint64_t{256} << 20;

std::mutex params_mutex;
ScryptParams current_params = PasswordHashUtils::DEFAULT_PARAMS;

struct ParsedHash {
    ScryptParams params;
    std::string salt;
    std::string key;
};

// The exponent of an exact power of two, otherwise nothing. n & (n - 1) clears the lowest set bit,
// so it is zero only for powers of two: 16384 gives 14, while 12 gives nothing.
std::optional<unsigned> log2_exact(std::uint64_t n)
{
    if (n < 2 || (n & (n - 1)) != 0)
        return std::nullopt;
    unsigned log = 0;
    while ((std::uint64_t{1} << log) != n)
        ++log;
    return log;
}

bool within_bounds(const ScryptParams& p)
{
    const auto log = log2_exact(p.n);
    if (!log || *log > MAX_LOG2_N || p.r < 1 || p.r > MAX_R || p.p < 1 || p.p > MAX_P)
        return false;
    // With r = 8, n = 2^18 needs exactly 256 MiB and passes; n = 2^20 needs 1 GiB and fails,
    // though each value is within its own limit. The 128ull makes the product 64 bits wide.
    return 128ull * p.r * p.n <= MAX_MEMORY;
}

// For the default cost this is 1024 * (16384 + 2 + 1) + 65536 = 16845824 bytes. Without an
// explicit limit OpenSSL applies its own, which could refuse costs accepted here.
std::uint64_t max_memory_for(const ScryptParams& p)
{
    // What OpenSSL allocates: 128 r (n + 2) for V plus 128 r p for B, with slack.
    return 128ull * p.r * (p.n + 2 + p.p) + (std::uint64_t{1} << 16);
}

template <typename T>
bool parse_number(std::string_view text, T& out)
{
    if (text.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed, so "8x" fails, as does a number too large for T.
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "<name>=<number>" at the front of `text`, up to the next comma or the end.
template <typename T>
bool take_member(std::string_view& text, std::string_view name, T& out)
{
    // Consumes from the front of `text`: with "ln=14,r=8,p=1" and the name "ln", out becomes 14
    // and `text` becomes "r=8,p=1". The members are therefore accepted only in the order in which
    // parse asks for them.
    if (text.substr(0, name.size()) != name || text.size() <= name.size() || text[name.size()] != '=')
        return false;
    text.remove_prefix(name.size() + 1);
    const std::size_t end = text.find(',');
    const bool ok = parse_number(text.substr(0, end), out);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return ok;
}

std::optional<ParsedHash> parse(std::string_view stored)
{
    if (stored.substr(0, PREFIX.size()) != PREFIX)
        return std::nullopt;
    stored.remove_prefix(PREFIX.size());
    const std::size_t cost_end = stored.find('$');
    if (cost_end == std::string_view::npos)
        return std::nullopt;
    std::string_view cost = stored.substr(0, cost_end);
    std::string_view rest = stored.substr(cost_end + 1);
    const std::size_t salt_end = rest.find('$');
    if (salt_end == std::string_view::npos)
        return std::nullopt;

    unsigned log_n = 0;
    ParsedHash parsed;
    // The range of log_n is checked before it is used as a shift count, since shifting a 64-bit
    // value by 64 or more is undefined. Text left in `cost` after "p" means an unknown member, and
    // the hash is rejected.
    if (!take_member(cost, "ln", log_n) || !take_member(cost, "r", parsed.params.r) ||
        !take_member(cost, "p", parsed.params.p) || !cost.empty() || log_n < 1 || log_n > MAX_LOG2_N)
        return std::nullopt;
    parsed.params.n = std::uint64_t{1} << log_n;
    if (!within_bounds(parsed.params))
        return std::nullopt;
    if (!Base64Utils::decode_to(parsed.salt, rest.substr(0, salt_end)) ||
        !Base64Utils::decode_to(parsed.key, rest.substr(salt_end + 1)) || parsed.salt.empty() ||
        parsed.key.size() != PasswordHashUtils::KEY_BYTES)
        return std::nullopt;
    return parsed;
}

bool derive(std::string_view secret, std::string_view salt, const ScryptParams& p, unsigned char* key)
{
    const int ok = EVP_PBE_scrypt(secret.data(), secret.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                                  salt.size(), p.n, p.r, p.p, max_memory_for(p), key, PasswordHashUtils::KEY_BYTES);
    return ok == 1;
}

}  // namespace

ScryptParams PasswordHashUtils::params()
{
    std::lock_guard guard(params_mutex);
    return current_params;
}

// Stores the cost unchecked; hash refuses it later if it is out of bounds.
void PasswordHashUtils::set_params(ScryptParams params)
{
    std::lock_guard guard(params_mutex);
    current_params = params;
}

std::optional<std::string> PasswordHashUtils::hash(std::string_view secret) noexcept
try {
    // One copy serves both the derivation and the text, so a set_params call in between cannot
    // make the stored cost differ from the one used.
    const ScryptParams p = params();
    const auto log_n = log2_exact(p.n);
    if (!within_bounds(p) || !log_n) {
        qCCritical(lcPasswordHash) << "Refusing a hash cost outside the accepted bounds";
        return std::nullopt;
    }
    std::string salt(SALT_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
        qCCritical(lcPasswordHash) << "The random source failed; no hash made";
        return std::nullopt;
    }
    unsigned char key[KEY_BYTES];
    if (!derive(secret, salt, p, key)) {
        qCCritical(lcPasswordHash) << "scrypt failed; no hash made";
        return std::nullopt;
    }
    std::string out(PREFIX);
    // The default cost gives "$scrypt$ln=14,r=8,p=1$", followed by the salt, another "$" and the
    // key. parse relies on this order.
    out += "ln=" + std::to_string(*log_n) + ",r=" + std::to_string(p.r) + ",p=" + std::to_string(p.p) + "$";
    Base64Utils::encode_append(out, salt);
    out += '$';
    Base64Utils::encode_append(out, std::string_view(reinterpret_cast<const char*>(key), KEY_BYTES));
    OPENSSL_cleanse(key, sizeof key);
    return out;
} catch (...) {
    CryptoCode::caught_failure().ignore();  // logged; no hash made
    return std::nullopt;
}

// SHA-256 brings both inputs to 32 bytes, so CRYPTO_memcmp has equal lengths to compare. If either
// digest fails, the answer is false, even for equal inputs.
bool PasswordHashUtils::equal_constant_time(std::string_view a, std::string_view b)
{
    unsigned char da[EVP_MAX_MD_SIZE];
    unsigned char db[EVP_MAX_MD_SIZE];
    unsigned int la = 0;
    unsigned int lb = 0;
    const bool digested = EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr) == 1 &&
                          EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) == 1;
    const bool same = digested && la == lb && CRYPTO_memcmp(da, db, la) == 0;
    OPENSSL_cleanse(da, sizeof da);
    OPENSSL_cleanse(db, sizeof db);
    return same;
}

bool PasswordHashUtils::verify(std::string_view secret, std::string_view stored) noexcept
try {
    const auto parsed = parse(stored);
    if (!parsed)
        return false;
    unsigned char key[KEY_BYTES];
    // Uses the cost stored with the hash and not the current one, so hashes made before a
    // set_params call still match.
    if (!derive(secret, parsed->salt, parsed->params, key))
        return false;
    const bool same = CRYPTO_memcmp(key, parsed->key.data(), KEY_BYTES) == 0;
    OPENSSL_cleanse(key, sizeof key);
    return same;
} catch (...) {
    CryptoCode::caught_failure().ignore();  // logged; no match
    return false;
}

// Runs the full parse, including the Base64 decoding and the key length check, but derives
// nothing, so it costs little compared with verify.
bool PasswordHashUtils::is_hash(std::string_view stored) noexcept
try {
    return parse(stored).has_value();
} catch (...) {
    CryptoCode::caught_failure().ignore();
    return false;
}

}  // namespace merovan
