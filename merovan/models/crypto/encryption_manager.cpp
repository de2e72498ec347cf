#include "merovan/models/crypto/encryption_manager.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>

#include <cstdio>

#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/security_error.h"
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

using HandlerFactory = std::unique_ptr<EncryptionHandler> (*)(std::string_view key);

struct HandlerEntry {
    std::string_view method;
    HandlerFactory make;
};

// Method names to handler kinds.
constexpr HandlerEntry kHandlers[] = {
    {kAesGcm,
     [](std::string_view key) -> std::unique_ptr<EncryptionHandler> {
         return std::make_unique<AESGCMEncryptionHandler>(key);
     }},
};

const HandlerEntry* find_handler(std::string_view method)
{
    for (const auto& entry : kHandlers)
        if (entry.method == method)
            return &entry;
    return nullptr;
}

const HandlerEntry& require_handler(std::string_view method)
{
    const HandlerEntry* entry = find_handler(method);
    if (!entry)
        throw SecurityError("Unsupported encryption method: " + std::string(method));
    return *entry;
}

std::unique_ptr<EncryptionHandler> build(const HandlerEntry& entry, std::string_view secret)
{
    std::string key;
    if (!EncryptionManager::decode_key(secret, key)) {
        wipe(key);
        throw SecurityError("The encryption key in the credential store is not valid");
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

EncryptionManager::EncryptionManager(const SecurityModel& owner) : owner_(owner) {}

bool EncryptionManager::read_file(const std::filesystem::path& path, Bytes& out, std::string& error)
{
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
}

bool EncryptionManager::decode_key(std::string_view secret, Bytes& key)
{
    return Base64Utils::decode_to(key, secret) && key.size() == AESGCMEncryptionHandler::KEY_SIZE;
}

bool EncryptionManager::is_supported(std::string_view method)
{
    return find_handler(method) != nullptr;
}

EncryptionManager::Keyed EncryptionManager::current_key(std::string_view method) const
{
    const HandlerEntry& entry = require_handler(method);
    KeyLookup lookup = owner_.key_provider()->cached_secret();
    if (!lookup.is_found())
        throw SecurityError(lookup_failure_text(lookup));
    auto handler = build(entry, lookup.secret);
    return Keyed{&entry, std::move(lookup.secret), std::move(handler)};
}

std::unique_ptr<EncryptionHandler> EncryptionManager::get_handler(std::string_view method) const
{
    return current_key(method).handler;
}

bool EncryptionManager::encrypt_data_to(Bytes& out, std::string_view plaintext, std::string_view method) const
{
    return current_key(method).handler->encrypt_to(out, plaintext);
}

std::optional<EncryptedBlob> EncryptionManager::encrypt_data(std::string_view plaintext, std::string_view method) const
{
    EncryptedBlob out;
    if (!encrypt_data_to(out, plaintext, method))
        return std::nullopt;
    return out;
}

bool EncryptionManager::decrypt_data_to(Bytes& out, std::string_view blob, std::string_view method) const
{
    Keyed keyed = current_key(method);
    if (keyed.handler->decrypt_to(out, blob))
        return true;
    if (blob.size() >= AESGCMEncryptionHandler::OVERHEAD) {
        // The key may have been replaced in the store since it was read.
        KeyLookup fresh = owner_.key_provider()->reread_secret(keyed.secret);
        if (fresh.is_found() && fresh.secret != keyed.secret) {
            std::unique_ptr<EncryptionHandler> handler;
            try {
                handler = build(*keyed.entry, fresh.secret);
            } catch (const SecurityError& e) {
                qCWarning(lc, "Key re-read after a failed decryption: %s", e.what());
            }
            if (handler && handler->decrypt_to(out, blob))
                return true;
        } else if (fresh.status == KeyLookup::Status::Error) {
            qCWarning(lc, "Key re-read after a failed decryption: %s", fresh.error.c_str());
        }
    }
    report_authentication_failure();
    return false;
}

std::optional<Bytes> EncryptionManager::decrypt_data(std::string_view blob, std::string_view method) const
{
    Bytes out;
    if (!decrypt_data_to(out, blob, method))
        return std::nullopt;
    return out;
}

bool EncryptionManager::is_encrypted(std::string_view data, std::string_view method) const
{
    require_handler(method);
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
}

std::optional<EncryptedBlob> EncryptionManager::encrypt_file(const std::filesystem::path* file_path,
                                                             std::string_view content, std::string_view method) const
{
    if (!content.empty() || !file_path)
        return encrypt_data(content, method);
    std::error_code ec;
    if (!std::filesystem::exists(*file_path, ec))
        throw SecurityError("The file " + file_path->string() + " does not exist.");
    Bytes bytes;
    std::string error;
    if (!read_file(*file_path, bytes, error))
        throw SecurityError("Unable to read the file " + file_path->string() + ": " + error);
    return encrypt_data(bytes, method);
}

std::optional<Bytes> EncryptionManager::decrypt_file(const std::filesystem::path* file_path, std::string_view content,
                                                     std::string_view method) const
{
    if (!content.empty())
        return decrypt_data(content, method);
    if (!file_path)
        return std::nullopt;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(*file_path, ec))
            throw SecurityError("The file " + short_path(*file_path) + " does not exist.");
        Bytes bytes;
        std::string error;
        if (!read_file(*file_path, bytes, error))
            throw SecurityError("Unable to read the file " + short_path(*file_path) + ": " + error);
        return decrypt_data(bytes, method);
    } catch (const std::exception& e) {
        qCCritical(lc, "Error decrypting file: %s", e.what());
        return std::nullopt;
    }
}

}  // namespace merovan
