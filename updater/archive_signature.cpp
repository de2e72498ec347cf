/*
 * Checks an Ed25519 signature over a whole archive file with OpenSSL. Both entry points run the
 * same two helpers, first decoding the signature and then loading the key, and return the first
 * reason that arises; an empty optional means success. Verification then maps the archive and
 * tests it in one call. Nothing is kept between calls, so the key file is read afresh each time.
 */
#include "archive_signature.h"

#include <QByteArray>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace updater {

namespace {

constexpr std::size_t SIGNATURE_SIZE = 64;
constexpr std::size_t KEY_FILE_LIMIT = 16 * 1024;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::optional<QByteArray> decode_signature(const std::string& text, std::string* reason)
{
    if (text.empty()) {
        *reason = "the release carries no archive signature";
        return std::nullopt;
    }
    // Without the abort flag Qt skips characters outside the alphabet, and a damaged text could
    // still decode. 64 bytes encode to 88 characters: 21 groups of three bytes and one byte over
    // make 22 groups of four.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != static_cast<qsizetype>(SIGNATURE_SIZE)) {
        *reason = "the archive signature is not Base64 of an Ed25519 signature";
        return std::nullopt;
    }
    return decoded.decoded;
}

Key load_key(const std::filesystem::path& path, std::string* reason)
{
    std::ifstream in(path, std::ios::binary);
    std::string pem;
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        pem = text.str();
    }
    // A file that did not open leaves pem empty and ends here too. The limit also keeps the size
    // within int for the cast below.
    if (pem.empty() || pem.size() > KEY_FILE_LIMIT) {
        *reason = "the release public key " + path.filename().string() + " cannot be read";
        return nullptr;
    }
    // The BIO reads pem in place without copying it, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // PEM_read_bio_PUBKEY also accepts RSA or EC keys, so the type needs its own check.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *reason = "the release public key " + path.filename().string() + " is not an Ed25519 public key";
        return nullptr;
    }
    return key;
}

}  // namespace

std::optional<std::string> ArchiveSignature::check_means(const std::string& signature_base64,
                                                         const std::filesystem::path& public_key)
{
    std::string reason;
    if (!decode_signature(signature_base64, &reason) || !load_key(public_key, &reason))
        return reason;
    return std::nullopt;
}

std::optional<std::string> ArchiveSignature::verify(const std::filesystem::path& archive,
                                                    const std::string& signature_base64,
                                                    const std::filesystem::path& public_key)
{
    std::string reason;
    const std::optional<QByteArray> signature = decode_signature(signature_base64, &reason);
    if (!signature)
        return reason;
    const Key key = load_key(public_key, &reason);
    if (!key)
        return reason;

    // Ed25519 signs the message whole; the archive is mapped, not read into memory.
    QFile file(QString::fromStdString(archive.string()));
    if (!file.open(QIODevice::ReadOnly))
        return "the archive cannot be read: " + file.errorString().toStdString();
    const qint64 size = file.size();
    const uchar* data = nullptr;
    // Gives an empty archive a valid address to go with length zero, as only a non-empty file is
    // mapped.
    static const uchar empty = 0;
    if (size > 0) {
        data = file.map(0, size);
        if (!data)
            return "the archive cannot be mapped: " + file.errorString().toStdString();
    } else {
        data = &empty;
    }

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null type and the one-shot call. Only 1 is a
    // match; 0, negative values and a context that could not be allocated all end as a mismatch.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                                     SIGNATURE_SIZE, data, static_cast<std::size_t>(size)) == 1;
    if (size > 0)
        file.unmap(const_cast<uchar*>(data));
    if (!ok)
        return "the archive signature does not match the archive";
    return std::nullopt;
}

}  // namespace updater
