#include "merovan/models/crypto/encryption_manager.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>

#include <cstdio>

#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/crypto_code.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/models/crypto/key_provider.h"

namespace {
// Internal linkage: every source names its category lc.
Q_LOGGING_CATEGORY(lc, "encryption_manager")
}  // namespace

namespace merovan {

namespace {

constexpr std::string_view kAesGcm = "AES-256-GCM";

void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
}

using HandlerFactory = Result<std::unique_ptr<EncryptionHandler>> (*)(std::string_view key);

struct HandlerEntry {
    std::string_view method;
    HandlerFactory make;
};

// Method names to handler kinds.
constexpr HandlerEntry kHandlers[] = {
    {kAesGcm,
     [](std::string_view key) -> Result<std::unique_ptr<EncryptionHandler>> {
         auto made = AESGCMEncryptionHandler::create(key);
         if (!made)
             return made.status();
         return std::unique_ptr<EncryptionHandler>(std::move(made).value());
     }},
};

const HandlerEntry* find_handler(std::string_view method) noexcept
{
    for (const auto& entry : kHandlers)
        if (entry.method == method)
            return &entry;
    return nullptr;
}

Status unsupported(std::string_view method)
{
    return Status::failure(std::string(CryptoCode::UNSUPPORTED_METHOD),
                           "Unsupported encryption method: " + std::string(method));
}

Result<std::unique_ptr<EncryptionHandler>> build(const HandlerEntry& entry, std::string_view secret)
{
    std::string key;
    if (!EncryptionManager::decode_key(secret, key)) {
        wipe(key);
        return Status::failure(std::string(CryptoCode::KEY_UNAVAILABLE),
                               "The encryption key in the credential store is not valid");
    }
    auto handler = entry.make(key);
    wipe(key);
    return handler;
}

std::string lookup_failure_text(const KeyLookup& lookup)
{
    if (lookup.status == KeyLookup::Status::NoEntry)
        return "Encryption key not found in the credential store";
    return lookup.error.empty() ? std::string("The credential store is not available") : lookup.error;
}

// Standard output, not the log, and nothing of the data itself.
void report_authentication_failure()
{
    std::fputs("Decryption failed: Invalid authentication tag or not encrypted\n", stdout);
}

// Shortened as in the log's traces: ".../" plus folder and file name. Full
// paths may hold a mail address (plain account folders).
std::string short_path(const std::filesystem::path& path)
{
    const auto parent = path.parent_path().filename();
    if (parent.empty())
        return path.filename().string();
    return ".../" + parent.string() + "/" + path.filename().string();
}

}  // namespace

struct EncryptionManager::Keyed {
    const HandlerEntry* entry;
    std::string secret;
    std::unique_ptr<EncryptionHandler> handler;
};

EncryptionManager::EncryptionManager(const SecurityModel& owner) noexcept : owner_(owner) {}

bool EncryptionManager::read_file(const std::filesystem::path& path, Bytes& out, std::string& error) noexcept
try {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "it is a folder";
        return false;
    }
    std::optional<Bytes> bytes = AtomicFile::read(path, &error);
    if (!bytes)
        return false;
    out = std::move(*bytes);
    return true;
} catch (...) {
    error = CryptoCode::caught_failure().message();
    return false;
}

bool EncryptionManager::decode_key(std::string_view secret, Bytes& key) noexcept
try {
    return Base64Utils::decode_to(key, secret) && key.size() == AESGCMEncryptionHandler::KEY_SIZE;
} catch (...) {
    CryptoCode::caught_failure().ignore();
    return false;
}

bool EncryptionManager::is_supported(std::string_view method) noexcept
{
    return find_handler(method) != nullptr;
}

Result<EncryptionManager::Keyed> EncryptionManager::current_key(std::string_view method) const
{
    const HandlerEntry* entry = find_handler(method);
    if (!entry)
        return unsupported(method);
    KeyLookup lookup = owner_.key_provider()->cached_secret();
    if (!lookup.is_found())
        return Status::failure(std::string(CryptoCode::KEY_UNAVAILABLE), lookup_failure_text(lookup));
    auto handler = build(*entry, lookup.secret);
    if (!handler)
        return handler.status();
    return Keyed{entry, std::move(lookup.secret), std::move(handler).value()};
}

Result<std::unique_ptr<EncryptionHandler>> EncryptionManager::get_handler(std::string_view method) const noexcept
try {
    auto keyed = current_key(method);
    if (!keyed)
        return keyed.status();
    return std::move(keyed->handler);
} catch (...) {
    return CryptoCode::caught_failure();
}

Status EncryptionManager::encrypt_data_to(Bytes& out, std::string_view plaintext,
                                          std::string_view method) const noexcept
try {
    auto keyed = current_key(method);
    if (!keyed)
        return keyed.status();
    return keyed->handler->encrypt_to(out, plaintext);  // a failure is logged by the handler
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<EncryptedBlob> EncryptionManager::encrypt_data(std::string_view plaintext,
                                                      std::string_view method) const noexcept
try {
    EncryptedBlob out;
    if (Status status = encrypt_data_to(out, plaintext, method); !status)
        return status;
    return out;
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<bool> EncryptionManager::decrypt_data_to(Bytes& out, std::string_view blob,
                                                std::string_view method) const noexcept
try {
    auto keyed = current_key(method);
    if (!keyed)
        return keyed.status();
    if (keyed->handler->decrypt_to(out, blob))
        return true;
    if (blob.size() >= AESGCMEncryptionHandler::OVERHEAD) {
        // The key may have been replaced in the store since it was read.
        KeyLookup fresh = owner_.key_provider()->reread_secret(keyed->secret);
        if (fresh.is_found() && fresh.secret != keyed->secret) {
            auto handler = build(*keyed->entry, fresh.secret);
            if (!handler)
                qCWarning(lc, "Key re-read after a failed decryption: %s", handler.message().c_str());
            else if ((*handler)->decrypt_to(out, blob))
                return true;
        } else if (fresh.status == KeyLookup::Status::Error) {
            qCWarning(lc, "Key re-read after a failed decryption: %s", fresh.error.c_str());
        }
    }
    report_authentication_failure();
    return false;
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<Bytes>> EncryptionManager::decrypt_data(std::string_view blob,
                                                             std::string_view method) const noexcept
try {
    Bytes out;
    auto deciphered = decrypt_data_to(out, blob, method);
    if (!deciphered)
        return deciphered.status();
    if (!*deciphered)
        return std::optional<Bytes>();
    return std::optional<Bytes>(std::move(out));
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<bool> EncryptionManager::is_encrypted(std::string_view data, std::string_view method) const noexcept
try {
    if (!find_handler(method))
        return unsupported(method);
    if (data.size() < AESGCMEncryptionHandler::OVERHEAD)
        return false;
    // Nonces are random: one byte repeated twelve times marks data that was
    // never encrypted (a run of zeros, spaces...).
    bool repeated = true;
    for (std::size_t i = 1; i < AESGCMEncryptionHandler::NONCE_SIZE; ++i)
        if (data[i] != data[0]) {
            repeated = false;
            break;
        }
    if (repeated)
        return false;
    Bytes scratch;
    return decrypt_data_to(scratch, data, method);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<EncryptedBlob> EncryptionManager::encrypt_file(const std::filesystem::path* file_path, std::string_view content,
                                                      std::string_view method) const noexcept
try {
    if (!content.empty() || !file_path)
        return encrypt_data(content, method);
    std::error_code ec;
    if (!std::filesystem::exists(*file_path, ec))
        return Status::failure(std::string(CryptoCode::MISSING_FILE),
                               "The file " + file_path->string() + " does not exist.");
    Bytes bytes;
    std::string error;
    if (!read_file(*file_path, bytes, error))
        return Status::failure(std::string(CryptoCode::UNREADABLE_FILE),
                               "Unable to read the file " + file_path->string() + ": " + error);
    return encrypt_data(bytes, method);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<Bytes>> EncryptionManager::decrypt_file(const std::filesystem::path* file_path,
                                                             std::string_view content,
                                                             std::string_view method) const noexcept
try {
    if (!content.empty())
        return decrypt_data(content, method);
    if (!file_path)
        return std::optional<Bytes>();
    // On the file road every failure is logged and gives nothing.
    auto logged = [](const std::string& error) {
        qCCritical(lc, "Error decrypting file: %s", error.c_str());
        return std::optional<Bytes>();
    };
    std::error_code ec;
    if (!std::filesystem::exists(*file_path, ec))
        return logged("The file " + short_path(*file_path) + " does not exist.");
    Bytes bytes;
    std::string error;
    if (!read_file(*file_path, bytes, error))
        return logged("Unable to read the file " + short_path(*file_path) + ": " + error);
    auto plain = decrypt_data(bytes, method);
    if (!plain)
        return logged(plain.message());
    return std::move(plain).value();
} catch (...) {
    return CryptoCode::caught_failure();
}

}  // namespace merovan
