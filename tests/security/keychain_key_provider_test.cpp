#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <thread>

#include "tests/support/result_checks.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/crypto/keychain_key_provider.h"

using namespace merovan;
using merovan::test::ok_value;
using merovan::test::succeeded;

namespace {

TEST(KeychainKeyProvider, NamesTheInstallationSecretByDefault)
{
    KeychainKeyProvider provider;
    EXPECT_EQ(provider.service(), QStringLiteral("merovan"));
    EXPECT_EQ(provider.account(), QStringLiteral("encryption_key"));
}

// Against the real credential store (scripts/test runs an unlocked
// gnome-keyring in a private D-Bus session). A unique account keeps parallel
// runs apart.
TEST(KeychainKeyProvider, SavesReadsBackAndReplacesFromAnyThread)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session: run through scripts/test";
    const QString account = QStringLiteral("encryption_key_test_") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    auto provider = std::make_shared<KeychainKeyProvider>(QStringLiteral("merovan"), account);
    EXPECT_EQ(provider->read_secret().status, KeyLookup::Status::NoEntry);

    // The start-up set-up creates the key; a fresh provider reads it from the store.
    SecurityModel sm(provider);
    const Status setup = sm.ensure_encryption_key();
    ASSERT_TRUE(succeeded(setup));
    ASSERT_EQ(setup.code(), CryptoCode::KEY_CREATED);
    const auto key = ok_value(sm.get_encryption_key());
    ASSERT_TRUE(key);
    const auto envelope = ok_value(sm.encrypt_field(Json("contador@empresa.sv")));
    ASSERT_TRUE(envelope);

    // From a worker thread without an event loop, through a new provider (empty memory).
    std::optional<Json> from_worker;
    std::optional<Bytes> key_from_worker;
    std::thread worker([&] {
        SecurityModel fresh(std::make_shared<KeychainKeyProvider>(QStringLiteral("merovan"), account));
        key_from_worker = ok_value(fresh.get_encryption_key());
        from_worker = ok_value(fresh.decrypt_field(*envelope));
    });
    worker.join();
    EXPECT_EQ(key_from_worker, key);
    EXPECT_EQ(from_worker, Json("contador@empresa.sv"));

    // Replace it from a worker thread; read back on this thread.
    const std::string replaced = ok_value(sm.generate_encryption_key());
    std::thread writer([&] { EXPECT_TRUE(succeeded(SecurityModel(provider).save_encryption_key(replaced))); });
    writer.join();
    KeychainKeyProvider reader(QStringLiteral("merovan"), account);
    const KeyLookup back = reader.read_secret();
    ASSERT_EQ(back.status, KeyLookup::Status::Found) << back.error;
    EXPECT_EQ(ok_value(SecurityModel(std::make_shared<KeychainKeyProvider>(QStringLiteral("merovan"), account))
                           .get_encryption_key()),
              replaced);

    // And from inside a running event loop on the main thread.
    KeyLookup in_loop;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        in_loop = KeychainKeyProvider(QStringLiteral("merovan"), account).read_secret();
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(in_loop.secret, back.secret);
}

}  // namespace
