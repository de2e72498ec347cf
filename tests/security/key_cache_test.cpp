#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/log_capture.h"
#include "tests/support/result_checks.h"
#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/models/crypto/in_memory_key_provider.h"

using merovan::test::failure_code;
using merovan::test::LogCapture;
using merovan::test::ok_value;
using merovan::test::succeeded;

using namespace merovan;

namespace {

std::string new_secret()
{
    return Base64Utils::encode(ok_value(AESGCMEncryptionHandler::random_key()));
}

TEST(KeyCache, TheStoreIsReadOnceForAllModelsOverOneProvider)
{
    auto provider = std::make_shared<InMemoryKeyProvider>(new_secret());
    SecurityModel a(provider);
    SecurityModel b(provider);
    SecurityModel copy = a;
    const Json value = JsonUtils::parse(R"({"nit":"06141234567890","n":1})").value();
    for (int i = 0; i < 100; ++i) {
        const auto envelope = ok_value(a.encrypt_field(value));
        ASSERT_TRUE(envelope);
        EXPECT_EQ(ok_value(b.decrypt_field(*envelope)), value);
        EXPECT_EQ(ok_value(copy.decrypt_field(*envelope)), value);
    }
    EXPECT_EQ(provider->read_count(), 1);
}

TEST(KeyCache, ConcurrentUseReadsTheStoreOnce)
{
    auto provider = std::make_shared<InMemoryKeyProvider>(new_secret());
    const SecurityModel shared(provider);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const Json value = Json::array({t, i, "valor"});
                const auto envelope = shared.encrypt_field(value);
                if (!envelope || !*envelope)
                    ++failures;
                else if (const auto back = shared.decrypt_field(**envelope); !back || *back != value)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(provider->read_count(), 1);
}

TEST(KeyCache, AKeyReplacedInTheStoreIsPickedUpThroughOneReread)
{
    const std::string old_secret = new_secret();
    const std::string new_secret_text = new_secret();
    auto provider = std::make_shared<InMemoryKeyProvider>(old_secret);
    SecurityModel sm(provider);
    const auto old_envelope = ok_value(sm.encrypt_field(Json("antes")));
    ASSERT_TRUE(old_envelope);
    EXPECT_EQ(provider->read_count(), 1);

    // Another process replaces the key; data made with it arrives.
    provider->set_stored_secret(new_secret_text);
    SecurityModel writer(std::make_shared<InMemoryKeyProvider>(new_secret_text));
    const auto new_envelope = ok_value(writer.encrypt_field(Json("después")));
    ASSERT_TRUE(new_envelope);

    EXPECT_EQ(ok_value(sm.decrypt_field(*new_envelope)), Json("después"));
    EXPECT_EQ(provider->read_count(), 2);
    // The new key is now the one in memory.
    EXPECT_EQ(ok_value(sm.decrypt_field(*new_envelope)), Json("después"));
    const auto seven = ok_value(writer.encrypt_field(Json(7)));
    ASSERT_TRUE(seven);
    EXPECT_EQ(ok_value(sm.decrypt_field(*seven)), Json(7));
    EXPECT_EQ(provider->read_count(), 2);

    // Data of the old key no longer authenticates: one re-read each time, then nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok_value(sm.decrypt_field(*old_envelope)), std::nullopt);
    EXPECT_EQ(provider->read_count(), 3);
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView("0123456789ab" + std::string(40, 'z')))));
    EXPECT_EQ(provider->read_count(), 4);
    testing::internal::GetCapturedStdout();
}

TEST(KeyCache, AFailedRereadKeepsTheKeyInMemory)
{
    auto provider = std::make_shared<InMemoryKeyProvider>(new_secret());
    SecurityModel sm(provider);
    SecurityModel foreign(std::make_shared<InMemoryKeyProvider>(new_secret()));
    const auto mine = ok_value(sm.encrypt_field(Json("mío")));
    const auto theirs = ok_value(foreign.encrypt_field(Json("ajeno")));
    ASSERT_TRUE(mine && theirs);

    provider->set_failure("The secret service is locked");
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok_value(sm.decrypt_field(*theirs)), std::nullopt);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.of(QtWarningMsg, "encryption_manager").size(), 1u);
    EXPECT_EQ(ok_value(sm.decrypt_field(*mine)), Json("mío"));
}

TEST(KeyCache, AKeyRemovedFromTheStoreIsForgotten)
{
    auto provider = std::make_shared<InMemoryKeyProvider>(new_secret());
    SecurityModel sm(provider);
    SecurityModel foreign(std::make_shared<InMemoryKeyProvider>(new_secret()));
    ASSERT_TRUE(ok_value(sm.encrypt_field(Json(1))));
    const auto two = ok_value(foreign.encrypt_field(Json(2)));
    ASSERT_TRUE(two);
    provider->set_stored_secret(std::nullopt);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok_value(sm.decrypt_field(*two)), std::nullopt);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure_code(sm.encrypt_field(Json(3))), CryptoCode::KEY_UNAVAILABLE);
}

// A credential store's client that raises (as a broken promise of the
// keychain's job thread would): the caller gets a failed answer, not the
// exception.
class RaisingKeyProvider : public KeyProvider {
protected:
    KeyLookup do_read_secret() override { throw std::runtime_error("the job thread went away"); }
    Status do_write_secret(std::string_view) override { throw std::runtime_error("the job thread went away"); }
};

TEST(KeyCache, AStoreClientThatRaisesIsAnsweredAsAFailure)
{
    SecurityModel sm(std::make_shared<RaisingKeyProvider>());
    LogCapture log;
    const auto envelope = sm.encrypt_field(Json("x"));
    EXPECT_EQ(failure_code(envelope), CryptoCode::KEY_UNAVAILABLE);
    EXPECT_EQ(envelope.message(), "the job thread went away");
    const Status saved = sm.save_encryption_key(std::string(32, 'k'));
    EXPECT_EQ(failure_code(saved), CryptoCode::STORE_REFUSED);
    EXPECT_EQ(failure_code(sm.ensure_encryption_key()), CryptoCode::KEY_UNAVAILABLE);
    EXPECT_EQ(log.of(QtCriticalMsg, "crypto").size(), 3u);
}

TEST(KeySetup, NoEntryCreatesAKey)
{
    auto provider = std::make_shared<InMemoryKeyProvider>();
    SecurityModel sm(provider);
    const Status first = sm.ensure_encryption_key();
    EXPECT_TRUE(succeeded(first));
    EXPECT_EQ(first.code(), CryptoCode::KEY_CREATED);
    EXPECT_EQ(provider->write_count(), 1);
    const auto stored = provider->stored_secret();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 44u);
    std::string key;
    ASSERT_TRUE(Base64Utils::decode_to(key, *stored));
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(ok_value(sm.get_encryption_key()), key);

    // An existing key is never replaced, also by a later start with a fresh memory.
    SecurityModel later(std::make_shared<InMemoryKeyProvider>(*stored));
    for (const Status& again : {later.ensure_encryption_key(), sm.ensure_encryption_key()}) {
        EXPECT_TRUE(succeeded(again));
        EXPECT_EQ(again.code(), CryptoCode::KEY_EXISTING);
    }
    EXPECT_EQ(provider->write_count(), 1);
    EXPECT_EQ(provider->stored_secret(), stored);
}

TEST(KeySetup, AStoreErrorMakesNoKeyAndIsLoggedAsError)
{
    struct Case {
        const char* name;
        std::function<void(InMemoryKeyProvider&)> prepare;
    } cases[] = {
        {"store unavailable",
         [](InMemoryKeyProvider& p) { p.set_failure("Cannot autolaunch D-Bus without X11 $DISPLAY"); }},
        {"unusable key", [](InMemoryKeyProvider& p) { p.set_stored_secret("c2hvcnQ="); }},
    };
    for (const auto& c : cases) {
        auto provider = std::make_shared<InMemoryKeyProvider>();
        c.prepare(*provider);
        SecurityModel sm(provider);
        LogCapture log;
        const Status r = sm.ensure_encryption_key();
        EXPECT_EQ(failure_code(r), CryptoCode::KEY_UNAVAILABLE) << c.name;
        EXPECT_FALSE(r.message().empty()) << c.name;
        EXPECT_EQ(provider->write_count(), 0) << c.name;
        EXPECT_EQ(log.of(QtCriticalMsg, "security_model").size(), 1u) << c.name;
        EXPECT_TRUE(log.of(QtDebugMsg, "security_model").empty()) << c.name;
    }
}

TEST(KeySetup, SavedKeysReplaceEarlierOnes)
{
    auto provider = std::make_shared<InMemoryKeyProvider>(new_secret());
    SecurityModel sm(provider);
    const std::string key = ok_value(sm.generate_encryption_key());
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, ok_value(sm.generate_encryption_key()));
    EXPECT_TRUE(succeeded(sm.save_encryption_key(key)));
    EXPECT_EQ(provider->stored_secret(), Base64Utils::encode(key));
    EXPECT_EQ(ok_value(sm.get_encryption_key()), key);
    EXPECT_EQ(sm.get_encryption_method(), "AES-256-GCM");
}

}  // namespace
