#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

#include "merovan/models/aes_gcm_encryption_handler.h"
#include "merovan/utils/base64_utils.h"
#include "merovan/utils/http_client.h"
#include "merovan/utils/in_memory_key_provider.h"

// Every test binary runs inside a QApplication so that widget and model tests
// share one main; the offscreen platform keeps them headless.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    merovan::HttpClient::global_init();
    QApplication app(argc, argv);
    // Models that make their own SecurityModel use a key of this process, not
    // the one entry of the real credential store, which parallel test
    // processes would race to create. Tests of the store itself name it.
    merovan::KeyProvider::set_default_provider(std::make_shared<merovan::InMemoryKeyProvider>(
        merovan::Base64Utils::encode(merovan::AESGCMEncryptionHandler::random_key())));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
