/*
 * Checks which signatures the updater accepts for an archive and which keys it accepts them with.
 * Each test starts from a small archive and the public half of a fresh key pair on disk, then
 * changes one of archive, signature or key. An empty optional means accepted, and a value means
 * refused. The last test closes the loop by running the real signing script and verifying what it
 * prints.
 */
#include <gtest/gtest.h>

#include "archive_signature.h"
#include "updater_fixtures.h"

using updater::ArchiveSignature;
using updater::test::KeyPair;
using updater::test::TempFolder;
using updater::test::write_file;

namespace {

class ArchiveSignatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The length is given because the text holds a zero byte: 5 header bytes and 14 of text
        // make 19. Without it the string would end after four bytes.
        write_file(archive_, std::string("PK\x03\x04\0 release bytes", 19));
        write_file(key_file_, key_.public_pem());
    }

    TempFolder folder_;
    KeyPair key_;
    std::filesystem::path archive_ = folder_ / "update_temp_1.0.1.zip";
    std::filesystem::path key_file_ = folder_ / "release_public_key.pem";
};

}  // namespace

TEST_F(ArchiveSignatures, OnlyTheMakersSignatureOverTheseBytesPasses)
{
    const std::string good = key_.sign_file(archive_);
    EXPECT_EQ(ArchiveSignature::verify(archive_, good, key_file_), std::nullopt);

    KeyPair stranger;
    // Read before the archive is overwritten further down, so the same bytes serve both for a
    // signature over other content and for the changed file.
    const std::string tampered_bytes = updater::test::read_file(archive_) + "x";
    const struct {
        const char* what;
        std::string signature;
    } refused[] = {
        {"no signature", ""},
        {"not Base64", "@@@@"},
        {"too short", "c2ln"},
        {"another key's", stranger.sign_file(archive_)},
        {"for other bytes", key_.sign(tampered_bytes)},
    };
    for (const auto& c : refused)
        EXPECT_NE(ArchiveSignature::verify(archive_, c.signature, key_file_), std::nullopt) << c.what;

    // The reverse of the last table row: the signature stays good and the file changes under it.
    write_file(archive_, tampered_bytes);
    EXPECT_NE(ArchiveSignature::verify(archive_, good, key_file_), std::nullopt);
}

TEST_F(ArchiveSignatures, AMissingOrWrongKeyRefusesEverything)
{
    const std::string good = key_.sign_file(archive_);
    EXPECT_NE(ArchiveSignature::verify(archive_, good, folder_ / "missing.pem"), std::nullopt);
    // This check takes no archive, so a missing key can be noticed without one.
    EXPECT_NE(ArchiveSignature::check_means(good, folder_ / "missing.pem"), std::nullopt);
    write_file(key_file_, "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n");
    EXPECT_NE(ArchiveSignature::verify(archive_, good, key_file_), std::nullopt);
    // An RSA key is a readable key, but not the kind releases are signed with.
    std::string rsa;
    ASSERT_EQ(updater::test::run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                  "-out", (folder_ / "rsa.pem").string()}),
              0);
    // The RSA public key replaces the fixture's key file, while the signature stays the one made
    // with the fixture's own pair.
    ASSERT_EQ(updater::test::run({"openssl", "pkey", "-in", (folder_ / "rsa.pem").string(), "-pubout", "-out",
                                  key_file_.string()}),
              0);
    EXPECT_NE(ArchiveSignature::check_means(good, key_file_), std::nullopt);
}

TEST_F(ArchiveSignatures, TheSigningScriptMakesSignaturesTheUpdaterAccepts)
{
    const std::filesystem::path private_key = folder_ / "release_private.pem";
    const std::filesystem::path public_key = folder_ / "release_public.pem";
    const std::string script = std::string(UPDATER_PROJECT_DIR) + "/scripts/sign-release";
    ASSERT_EQ(updater::test::run({script, "--new-key", private_key.string(), public_key.string()}), 0);
    std::string signature;
    ASSERT_EQ(updater::test::run({script, private_key.string(), archive_.string()}, &signature), 0);
    // The script's output ends in a line break, which is not part of the Base64 text.
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r'))
        signature.pop_back();
    EXPECT_EQ(ArchiveSignature::verify(archive_, signature, public_key), std::nullopt);
    // The fixture's own key must refuse the script's signature, which shows that the acceptance
    // above depends on the new key.
    EXPECT_NE(ArchiveSignature::verify(archive_, signature, key_file_), std::nullopt);
}
