/*
 * Checks that an archive and its release record were signed together by the holder of an Ed25519
 * key, whose public half is read from a PEM file. `verify` decodes the signature, loads the key,
 * digests the archive, joins digest and record into one statement and checks the signature over
 * that text. `check_means` tests what can be tested without an archive, so an unusable record or
 * key can be found earlier. For these two an empty result means success, while for the other
 * functions that return an optional it means failure.
 */
#include "release_signature.h"

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace updater {

namespace {

constexpr std::size_t SIGNATURE_SIZE = 64;
// 16384 bytes, which also keeps the size well within the `int` that the memory BIO takes.
constexpr std::size_t KEY_FILE_LIMIT = 16 * 1024;

// Lets the smart pointer free the OpenSSL object on every way out, early returns included.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Control characters are refused because newlines separate the statement's fields: a version of
// "1.0\nrelease_type=major" would otherwise read as two fields. Taking `unsigned char` keeps UTF-8
// bytes from 0x80 up from turning negative and being refused as below 0x20.
bool statable(const std::string& value)
{
    return !value.empty() &&
           std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<QByteArray> decode_signature(const std::string& text, std::string* reason)
{
    if (text.empty()) {
        *reason = "the release carries no signature";
        return std::nullopt;
    }
    // Without the abort option Qt skips characters outside the Base64 alphabet, and damaged text
    // could still decode.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The exact size matters because `verify` later passes SIGNATURE_SIZE as the length of this
    // buffer. In padded Base64, 64 bytes are 88 characters.
    if (!decoded || decoded.decoded.size() != static_cast<qsizetype>(SIGNATURE_SIZE)) {
        *reason = "the release signature is not Base64 of an Ed25519 signature";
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
    // A file that could not be opened leaves `pem` empty, so it shares this branch with an empty
    // one.
    if (pem.empty() || pem.size() > KEY_FILE_LIMIT) {
        *reason = "the release public key " + path.filename().string() + " cannot be read";
        return nullptr;
    }
    // The BIO only points into `pem`, which must therefore outlive it. The key read from it is an
    // object of its own and can be returned.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The PEM reader accepts other kinds of public key as well, such as RSA, so the type is tested
    // separately.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *reason = "the release public key " + path.filename().string() + " is not an Ed25519 public key";
        return nullptr;
    }
    return key;
}

// A placeholder digest: only whether the record's members can be stated is asked.
const std::string ANY_DIGEST(64, '0');

}  // namespace

std::optional<std::string> ReleaseSignature::statement(const std::string& archive_sha256, const std::string& version,
                                                       const std::string& release_type,
                                                       const std::string& updater_version)
{
    for (const std::string* value : {&archive_sha256, &version, &release_type, &updater_version})
        if (!statable(*value))
            return std::nullopt;
    // The signature covers exactly these bytes, including the field order and the last newline. A
    // change here makes signatures over the former text fail.
    return std::string(STATEMENT_HEADING) + "\n" + "archive_sha256=" + archive_sha256 + "\n" + "version=" + version +
           "\n" + "release_type=" + release_type + "\n" + "updater_version=" + updater_version + "\n";
}

std::optional<std::string> ReleaseSignature::statement_for(const ReleaseInfo& release,
                                                           const std::string& archive_sha256)
{
    // A version that is not JSON text arrives as "", which `statement` refuses.
    return statement(archive_sha256, release.version_text(), release.release_type, release.updater_version);
}

std::optional<std::string> ReleaseSignature::sha256_of(const std::filesystem::path& file, std::string* reason)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *reason = "the archive cannot be read";
        return std::nullopt;
    }
    Context ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        *reason = "SHA-256 is not available";
        return std::nullopt;
    }
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and ends the loop, yet its bytes still count: a
        // file of 100000 bytes is digested as 65536 and then 34464.
        const std::streamsize n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n)) != 1) {
            *reason = "the archive cannot be digested";
            return std::nullopt;
        }
    }
    // The loop ends on a read error as well as at the end of the file; without this test the
    // digest of a partly read archive would be returned.
    if (in.bad()) {
        *reason = "the archive cannot be read";
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        *reason = "the archive cannot be digested";
        return std::nullopt;
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, in lower case: the byte 0xa3 gives "a3", and the 32 bytes of SHA-256
        // give 64 characters. The case matters because this text becomes part of the signed
        // statement.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::optional<std::string> ReleaseSignature::check_means(const ReleaseInfo& release,
                                                         const std::filesystem::path& public_key)
{
    std::string reason;
    // The key is loaded only if the signature decodes, so `reason` holds the first failure. The
    // loaded key is released at once, as only its usability is asked.
    if (!decode_signature(release.release_signature, &reason) || !load_key(public_key, &reason))
        return reason;
    if (!statement_for(release, ANY_DIGEST))
        return "the release's version, release type or updater version cannot be signed as they stand";
    return std::nullopt;
}

std::optional<std::string> ReleaseSignature::verify(const std::filesystem::path& archive, const ReleaseInfo& release,
                                                    const std::filesystem::path& public_key)
{
    std::string reason;
    const std::optional<QByteArray> signature = decode_signature(release.release_signature, &reason);
    if (!signature)
        return reason;
    const Key key = load_key(public_key, &reason);
    if (!key)
        return reason;
    // Comes after the signature and key checks, so the whole archive is not read when either of
    // those already fails.
    const std::optional<std::string> digest = sha256_of(archive, &reason);
    if (!digest)
        return reason;
    const std::optional<std::string> text = statement_for(release, *digest);
    if (!text)
        return "the release's version, release type or updater version cannot be signed as they stand";

    Context ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing and takes the message in
    // one call. Comparing with 1 matters, since a mismatch gives 0 and other errors may give
    // negative values, which would count as true in a plain test.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                                     SIGNATURE_SIZE, reinterpret_cast<const unsigned char*>(text->data()),
                                     text->size()) == 1;
    if (!ok)
        return "the release signature does not match this archive with this version, release type and updater "
               "version";
    return std::nullopt;
}

}  // namespace updater
