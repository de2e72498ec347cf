#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

namespace merovan::test {

// A self-signed certificate and its private key, made with OpenSSL when the
// test runs and written as PEM files into a temporary folder that lives as
// long as the object. The certificate is its own authority: a client trusts
// it by taking certificate_path() as its CA bundle.
class TestCertificate {
public:
    // names: the host names and IP addresses the certificate is valid for.
    explicit TestCertificate(const std::vector<std::string>& names = {"127.0.0.1", "::1", "localhost"});

    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::filesystem::path& certificate_path() const { return certificate_path_; }
    const std::filesystem::path& key_path() const { return key_path_; }

private:
    QTemporaryDir folder_;
    std::filesystem::path certificate_path_;
    std::filesystem::path key_path_;
};

}  // namespace merovan::test
