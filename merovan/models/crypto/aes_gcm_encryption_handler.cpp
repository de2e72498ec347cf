#include "merovan/models/crypto/aes_gcm_encryption_handler.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "merovan/models/crypto/crypto_code.h"

namespace {
// Internal linkage: every source names its category lc.
Q_LOGGING_CATEGORY(lc, "aes_gcm_encryption_handler")
}  // namespace

namespace merovan {

namespace {

using Key = std::array<unsigned char, AESGCMEncryptionHandler::KEY_SIZE>;

const EVP_CIPHER* aes_256_gcm()
{
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

std::string openssl_error_text()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown cipher failure";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// One encryption and one decryption context per thread. Setting the key
// computes its schedule; later operations with the same key only set the
// nonce, which is most of the cost saved for small values.
struct ThreadContexts {
    EVP_CIPHER_CTX* enc = nullptr;
    EVP_CIPHER_CTX* dec = nullptr;
    Key enc_key{};
    Key dec_key{};
    bool enc_keyed = false;
    bool dec_keyed = false;

    ~ThreadContexts()
    {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
        OPENSSL_cleanse(enc_key.data(), enc_key.size());
        OPENSSL_cleanse(dec_key.data(), dec_key.size());
    }

    EVP_CIPHER_CTX* keyed(bool encrypt, const Key& key)
    {
        EVP_CIPHER_CTX*& ctx = encrypt ? enc : dec;
        Key& current = encrypt ? enc_key : dec_key;
        bool& ready = encrypt ? enc_keyed : dec_keyed;
        if (!ctx) {
            ctx = EVP_CIPHER_CTX_new();
            if (!ctx)
                return nullptr;
        }
        if (!ready || CRYPTO_memcmp(current.data(), key.data(), key.size()) != 0) {
            ready = false;
            const int ok = encrypt ? EVP_EncryptInit_ex2(ctx, aes_256_gcm(), key.data(), nullptr, nullptr)
                                   : EVP_DecryptInit_ex2(ctx, aes_256_gcm(), key.data(), nullptr, nullptr);
            if (ok != 1)
                return nullptr;
            current = key;
            ready = true;
        }
        return ctx;
    }
};

thread_local ThreadContexts t_contexts;

// EVP lengths are ints: feed large inputs in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

bool update(bool encrypt, EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const int len = static_cast<int>(std::min(kSlice, n - done));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, len)
                               : EVP_DecryptUpdate(ctx, out + done, &written, in + done, len);
        if (ok != 1 || written != len)
            return false;
        done += static_cast<std::size_t>(len);
    }
    return true;
}

}  // namespace

Result<std::unique_ptr<AESGCMEncryptionHandler>> AESGCMEncryptionHandler::create(std::string_view key) noexcept
try {
    if (key.size() != KEY_SIZE)
        return Result<std::unique_ptr<AESGCMEncryptionHandler>>::failure(
            std::string(CryptoCode::KEY_UNAVAILABLE),
            "Invalid AES-256-GCM key length: " + std::to_string(key.size()) + " bytes");
    return std::unique_ptr<AESGCMEncryptionHandler>(new AESGCMEncryptionHandler(key));
} catch (...) {
    return CryptoCode::caught_failure();
}

AESGCMEncryptionHandler::AESGCMEncryptionHandler(std::string_view key) noexcept
{
    std::memcpy(key_.data(), key.data(), KEY_SIZE);
}

AESGCMEncryptionHandler::~AESGCMEncryptionHandler()
{
    OPENSSL_cleanse(key_.data(), key_.size());
}

Result<Bytes> AESGCMEncryptionHandler::random_key() noexcept
try {
    Bytes key(KEY_SIZE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(KEY_SIZE)) != 1)
        return Result<Bytes>::failure(std::string(CryptoCode::CIPHER_FAILED),
                                      "Unable to generate an encryption key: " + openssl_error_text());
    return key;
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<Bytes> AESGCMEncryptionHandler::generate_key() const noexcept
{
    return random_key();
}

Status AESGCMEncryptionHandler::encrypt_to(Bytes& out, std::string_view plaintext) const noexcept
try {
    const std::size_t n = plaintext.size();
    out.resize(n + OVERHEAD);
    auto* base = reinterpret_cast<unsigned char*>(out.data());
    auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    EVP_CIPHER_CTX* ctx = t_contexts.keyed(true, key_);
    int tail = 0;
    const bool ok =
        ctx && RAND_bytes(base, static_cast<int>(NONCE_SIZE)) == 1 &&
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, base, nullptr) == 1 && update(true, ctx, base + NONCE_SIZE, in, n) &&
        EVP_EncryptFinal_ex(ctx, base + NONCE_SIZE + n, &tail) == 1 && tail == 0 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), base + NONCE_SIZE + n) == 1;
    if (!ok) {
        t_contexts.enc_keyed = false;
        qCCritical(lc, "Error encrypting data: %s", openssl_error_text().c_str());
        out.clear();
        return Status::failure(std::string(CryptoCode::CIPHER_FAILED), "Error encrypting data");
    }
    return Status::success();
} catch (...) {
    return CryptoCode::caught_failure();
}

bool AESGCMEncryptionHandler::decrypt_to(Bytes& out, std::string_view blob) const noexcept
try {
    if (blob.size() < OVERHEAD)
        return false;
    const std::size_t n = blob.size() - OVERHEAD;
    auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    unsigned char tag[TAG_SIZE];
    std::memcpy(tag, in + NONCE_SIZE + n, TAG_SIZE);
    out.resize(n);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    EVP_CIPHER_CTX* ctx = t_contexts.keyed(false, key_);
    int tail = 0;
    const bool ok = ctx && EVP_DecryptInit_ex2(ctx, nullptr, nullptr, in, nullptr) == 1 &&
                    update(false, ctx, dst, in + NONCE_SIZE, n) &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx, dst + n, &tail) == 1;
    if (!ok) {
        // A failed tag check leaves OpenSSL's error queue filled; it is not an error of ours.
        ERR_clear_error();
        // Nothing of a forged or foreign plaintext may leak to the caller.
        if (!out.empty())
            OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    return true;
} catch (...) {
    // Memory for the plaintext: logged, and the data reads as not deciphered.
    CryptoCode::caught_failure().ignore();
    if (!out.empty())
        OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    return false;
}

}  // namespace merovan
