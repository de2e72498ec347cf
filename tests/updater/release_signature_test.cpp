/*
 * Checks that a release passes only with a signature over its archive's digest together with its
 * version, release type and updater version. The fixture writes a small archive and a public key
 * and signs a matching record; the tests then spoil one part at a time and expect a refusal. A
 * result of std::nullopt means accepted, and a value means refused. The last test takes key and
 * signature from the signing script instead, so that script and verifier are held to the same
 * statement format.
 */
#include <gtest/gtest.h>

#include <functional>

#include "release_signature.h"
#include "updater_fixtures.h"

using updater::ReleaseInfo;
using updater::ReleaseSignature;
using updater::test::KeyPair;
using updater::test::read_file;
using updater::test::TempFolder;
using updater::test::write_file;

namespace {

class ReleaseSignatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The length is given because the fifth byte is a NUL: without it the string would end
        // after four bytes instead of 19.
        write_file(archive_, std::string("PK\x03\x04\0 release bytes", 19));
        write_file(key_file_, key_.public_pem());
        release_.version = "1.0.2";
        release_.release_type = "minor";
        release_.updater_version = "1.0.1";
        release_.release_signature = key_.sign_release(read_file(archive_), "1.0.2", "minor", "1.0.1");
    }

    std::optional<std::string> verify(const ReleaseInfo& release) const
    {
        return ReleaseSignature::verify(archive_, release, key_file_);
    }

    // Has to stay above archive_ and key_file_, whose initializers build their paths from it.
    TempFolder folder_;
    KeyPair key_;
    std::filesystem::path archive_ = folder_ / "update_temp_1.0.2.zip";
    std::filesystem::path key_file_ = folder_ / "release_public_key.pem";
    ReleaseInfo release_;
};

}  // namespace

TEST_F(ReleaseSignatures, TheStatementNamesTheDigestAndTheSignedMembersOneALine)
{
    std::string reason;
    // The digest of the 19 bytes written in SetUp; changing those bytes means changing this value
    // too.
    EXPECT_EQ(ReleaseSignature::sha256_of(archive_, &reason),
              "6161f57852a85daac253847b920901baa1402926eec55251b37c9bc83f3f6fb0");
    EXPECT_EQ(ReleaseSignature::statement("ab12", "1.0.2", "major", "1.0.1"),
              "merovan-release-signature-v1\narchive_sha256=ab12\nversion=1.0.2\nrelease_type=major\n"
              "updater_version=1.0.1\n");
    // A line break would let one member pass for another; an empty member says nothing.
    for (const std::string& version : {std::string("1.0.2\nrelease_type=major"), std::string("1.0\r"),
                                       std::string("1\t0"), std::string()})
        EXPECT_EQ(ReleaseSignature::statement("ab12", version, "minor", "1.0.1"), std::nullopt) << version;
}

TEST_F(ReleaseSignatures, OnlyTheMakersSignatureOverThisArchiveAndTheseMembersPasses)
{
    // The control for the refusals below: each starts from this accepted record, so a refusal
    // comes from the one change made.
    EXPECT_EQ(verify(release_), std::nullopt);
    // check_means is given no archive, so it can judge only the record and the key.
    EXPECT_EQ(ReleaseSignature::check_means(release_, key_file_), std::nullopt);

    KeyPair stranger;
    const std::string bytes = read_file(archive_);
    // Each row changes one member of a good record. "c2ln" is valid Base64 but decodes to just
    // three bytes, so it gets past decoding and fails as a signature. The stranger signs the same
    // archive and members, which leaves the key as the only difference.
    const struct {
        const char* what;
        std::function<void(ReleaseInfo&)> change;
    } refused[] = {
        {"no signature", [](ReleaseInfo& r) { r.release_signature.clear(); }},
        {"not Base64", [](ReleaseInfo& r) { r.release_signature = "@@@@"; }},
        {"too short", [](ReleaseInfo& r) { r.release_signature = "c2ln"; }},
        {"another key's", [&](ReleaseInfo& r) { r.release_signature = stranger.sign_release(bytes, "1.0.2", "minor", "1.0.1"); }},
        {"over the archive's bytes only", [&](ReleaseInfo& r) { r.release_signature = key_.sign(bytes); }},
        {"another archive's", [&](ReleaseInfo& r) { r.release_signature = key_.sign_release(bytes + "x", "1.0.2", "minor", "1.0.1"); }},
        // An old signed release recorded under a later version blocks every real update after it.
        {"a version raised", [](ReleaseInfo& r) { r.version = "99.0"; }},
        {"a version lowered", [](ReleaseInfo& r) { r.version = "1.0.1"; }},
        {"the release type changed", [](ReleaseInfo& r) { r.release_type = "major"; }},
        {"the updater version changed", [](ReleaseInfo& r) { r.updater_version = "9.9.9"; }},
    };
    for (const auto& c : refused) {
        // A fresh copy for each row keeps one change from hiding behind another.
        ReleaseInfo changed = release_;
        c.change(changed);
        EXPECT_NE(verify(changed), std::nullopt) << c.what;
    }

    // Here the record stays good and the file on disk changes. This comes last because the archive
    // is not restored.
    write_file(archive_, bytes + "x");
    EXPECT_NE(verify(release_), std::nullopt);
}

TEST_F(ReleaseSignatures, AMissingOrWrongKeyOrAnUnsignableRecordRefusesEverything)
{
    EXPECT_NE(ReleaseSignature::verify(archive_, release_, folder_ / "missing.pem"), std::nullopt);
    EXPECT_NE(ReleaseSignature::check_means(release_, folder_ / "missing.pem"), std::nullopt);
    ReleaseInfo broken = release_;
    broken.updater_version = "1.0\n1";
    // The key is still the good one here, so the refusal can only come from the line break, which
    // would not fit in a one-line member of the statement. The key file is overwritten just below.
    EXPECT_NE(ReleaseSignature::check_means(broken, key_file_), std::nullopt);
    write_file(key_file_, "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n");
    EXPECT_NE(verify(release_), std::nullopt);
    // An RSA key is a readable key, but not the kind releases are signed with.
    ASSERT_EQ(updater::test::run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                  "-out", (folder_ / "rsa.pem").string()}),
              0);
    ASSERT_EQ(updater::test::run({"openssl", "pkey", "-in", (folder_ / "rsa.pem").string(), "-pubout", "-out",
                                  key_file_.string()}),
              0);
    // The archive plays no part in this call, so the kind of key alone is enough for a refusal.
    EXPECT_NE(ReleaseSignature::check_means(release_, key_file_), std::nullopt);
}

TEST_F(ReleaseSignatures, TheSigningScriptMakesSignaturesTheUpdaterAccepts)
{
    const std::filesystem::path private_key = folder_ / "release_private.pem";
    const std::filesystem::path public_key = folder_ / "release_public.pem";
    const std::string script = std::string(UPDATER_PROJECT_DIR) + "/scripts/sign-release";
    ASSERT_EQ(updater::test::run({script, "--new-key", private_key.string(), public_key.string()}), 0);
    std::string signature;
    ASSERT_EQ(updater::test::run({script, private_key.string(), archive_.string(), "1.0.2", "major", "1.0.1"},
                                 &signature),
              0);
    // The captured output can end in line breaks, which do not belong to the Base64 value.
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r'))
        signature.pop_back();
    ReleaseInfo signed_release = release_;
    // The script signed "major" while the fixture's record says "minor", so the type has to follow
    // before the signature can match.
    signed_release.release_type = "major";
    signed_release.release_signature = signature;
    EXPECT_EQ(ReleaseSignature::verify(archive_, signed_release, public_key), std::nullopt);
    // key_file_ holds the fixture's own key, which has nothing to do with the pair the script
    // made.
    EXPECT_NE(ReleaseSignature::verify(archive_, signed_release, key_file_), std::nullopt);
    // Back to "minor" under a signature made for "major": the right key does not make up for a
    // changed member.
    signed_release.release_type = "minor";
    EXPECT_NE(ReleaseSignature::verify(archive_, signed_release, public_key), std::nullopt);

    // It signs only what the updater can read back as it was signed.
    for (const std::vector<std::string>& members :
         {std::vector<std::string>{"1.0.2", "MAJOR", "1.0.1"}, {"v1.0", "minor", "1.0.1"}, {"1.0.2", "minor", ""}}) {
        // Each row has one member the script must reject with a non-zero exit: a type in capitals,
        // a version with a leading "v", and an empty updater version.
        std::vector<std::string> command{script, private_key.string(), archive_.string()};
        command.insert(command.end(), members.begin(), members.end());
        EXPECT_NE(updater::test::run(command), 0) << members[0] << " " << members[1];
    }
}
