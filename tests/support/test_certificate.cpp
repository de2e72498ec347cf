#include "tests/support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace merovan::test {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    require(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

bool is_ip_address(const std::string& name)
{
    return name.find(':') != std::string::npos || name.find_first_not_of("0123456789.") == std::string::npos;
}

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "open output file");
    const int ok = write(file);
    require(std::fclose(file) == 0 && ok == 1, "write PEM");
}

}  // namespace

TestCertificate::TestCertificate(const std::vector<std::string>& names)
{
    require(folder_.isValid(), "temporary folder");
    const std::filesystem::path folder = folder_.path().toStdString();
    certificate_path_ = folder / "certificate.pem";
    key_path_ = folder / "key.pem";

    PkeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");

    X509Ptr cert(X509_new());
    require(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    unsigned char serial_bytes[8];
    require(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
    std::uint64_t serial = 0;
    for (unsigned char b : serial_bytes)
        serial = (serial << 8) | b;
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Merovan loopback test"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);

    std::string alt_names;
    for (const auto& name : names) {
        if (!alt_names.empty())
            alt_names += ",";
        alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    if (!alt_names.empty())
        add_extension(cert.get(), NID_subject_alt_name, alt_names);
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    write_pem(certificate_path_, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    write_pem(key_path_,
              [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace merovan::test
