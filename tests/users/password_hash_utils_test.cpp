/*
 * Checks that scrypt hashes carry their own cost and salt, match only their own secret, and are
 * refused when malformed. The cost for new hashes is a setting shared by all callers, so the
 * fixture lowers it before each test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "merovan/utils/base/base64_utils.h"
#include "merovan/models/crypto/password_hash_utils.h"

using namespace merovan;

namespace {

class PasswordHashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the change, so that TearDown gives back the cost that was set earlier, even
        // after a test that raises it.
        previous_ = PasswordHashUtils::params();
        PasswordHashUtils::set_params({1u << 10, 1, 1});
    }
    void TearDown() override { PasswordHashUtils::set_params(previous_); }
    ScryptParams previous_;
};

}  // namespace

TEST_F(PasswordHashTest, HashesWithARandomSaltAndVerifiesOnlyTheSameSecret)
{
    const auto first = PasswordHashUtils::hash("Correct-Horse-42");
    const auto second = PasswordHashUtils::hash("Correct-Horse-42");
    ASSERT_TRUE(first && second);
    // The cost is written as a power of two: 1u << 10 becomes ln=10. A backward search from
    // position 0 can match only there, which makes this a test of the prefix.
    EXPECT_EQ(first->rfind("$scrypt$ln=10,r=1,p=1$", 0), 0u) << *first;
    EXPECT_NE(*first, *second);  // a new salt every time
    EXPECT_EQ(first->find("Correct"), std::string::npos);

    EXPECT_TRUE(PasswordHashUtils::verify("Correct-Horse-42", *first));
    EXPECT_TRUE(PasswordHashUtils::verify("Correct-Horse-42", *second));
    for (const char* other : {"correct-horse-42", "Correct-Horse-4", "Correct-Horse-42 ", ""})
        EXPECT_FALSE(PasswordHashUtils::verify(other, *first)) << other;

    const auto empty = PasswordHashUtils::hash("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(PasswordHashUtils::verify("", *empty));
}

// Verifying takes the cost from the stored text and not from the current setting, so old hashes go
// on working after the setting changes.
TEST_F(PasswordHashTest, AStoredHashKeepsItsOwnCostWhenTheCostRises)
{
    const auto old_hash = PasswordHashUtils::hash("s3cret");
    ASSERT_TRUE(old_hash);
    PasswordHashUtils::set_params({1u << 11, 2, 1});
    const auto new_hash = PasswordHashUtils::hash("s3cret");
    ASSERT_TRUE(new_hash);
    EXPECT_EQ(new_hash->rfind("$scrypt$ln=11,r=2,p=1$", 0), 0u);
    EXPECT_TRUE(PasswordHashUtils::verify("s3cret", *old_hash));
    EXPECT_TRUE(PasswordHashUtils::verify("s3cret", *new_hash));
}

TEST_F(PasswordHashTest, MalformedOrCostlyStoredTextsNeverMatch)
{
    const auto good = PasswordHashUtils::hash("pw");
    ASSERT_TRUE(good);
    ASSERT_TRUE(PasswordHashUtils::is_hash(*good));
    // "$scrypt$" fills positions 0 to 7, so the search from 8 passes over the cost members and
    // stops at the "$" before the salt.
    const std::string salt_and_key = good->substr(good->find("$", 8));  // "$salt$key"
    const std::string key = good->substr(good->rfind('$') + 1);

    // From the third on, each case spoils one part of a good text. With ln=40 and r=1 scrypt would
    // need 128 * 2^40 bytes, so such a text has to be refused on its cost alone.
    const std::string cases[] = {
        "",
        "pw",                                           // a clear-text value never counts
        "$scrypt$ln=10,r=1$" + salt_and_key.substr(1),  // a cost member missing
        "$scrypt$ln=10,r=1,p=1,x=2" + salt_and_key,     // an unknown member
        "$scrypt$ln=40,r=1,p=1" + salt_and_key,         // beyond the memory bound
        "$scrypt$ln=0,r=1,p=1" + salt_and_key,
        "$scrypt$ln=10,r=0,p=1" + salt_and_key,
        "$scrypt$ln=10,r=1,p=99" + salt_and_key,
        "$scrypt$ln=10,r=1,p=1$$" + key,     // no salt
        "$scrypt$ln=10,r=1,p=1$!!!$" + key,  // not Base64
        good->substr(0, good->size() - 4),   // a truncated key
        "$bcrypt$ln=10,r=1,p=1" + salt_and_key,
    };
    for (const std::string& stored : cases) {
        EXPECT_FALSE(PasswordHashUtils::is_hash(stored)) << stored;
        EXPECT_FALSE(PasswordHashUtils::verify("pw", stored)) << stored;
    }
}

TEST_F(PasswordHashTest, TheDefaultCostIsTheSlowOne)
{
    // The suite runs with a low cost; the program's is the one measured in
    // bench_user_store (about 50-100 ms per hash).
    EXPECT_EQ(PasswordHashUtils::DEFAULT_PARAMS, (ScryptParams{1u << 14, 8, 1}));
    // This test pays the full cost: 128 * 16384 * 8 bytes, or 16 MiB, for a hash, against 128 KiB
    // under the fixture's setting.
    PasswordHashUtils::set_params(PasswordHashUtils::DEFAULT_PARAMS);
    const auto hash = PasswordHashUtils::hash("x");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->rfind("$scrypt$ln=14,r=8,p=1$", 0), 0u);
    EXPECT_TRUE(PasswordHashUtils::verify("x", *hash));
}
