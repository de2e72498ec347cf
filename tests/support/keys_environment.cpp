#include <gtest/gtest.h>

#include <memory>

#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/key_provider.h"
#include "merovan/utils/base/base64_utils.h"

namespace {

// Models that make their own SecurityModel use a key of this process, not
// the one entry of the real credential store, which parallel test processes
// would race to create. Tests of the store itself name it.
class InMemoryKeyEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        merovan::KeyProvider::set_default_provider(std::make_shared<merovan::InMemoryKeyProvider>(
            merovan::Base64Utils::encode(merovan::AESGCMEncryptionHandler::random_key().value())));
    }
};

// Linked as an object, so every test program of an area above the key
// providers installs it before its first test.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new InMemoryKeyEnvironment);

}  // namespace
