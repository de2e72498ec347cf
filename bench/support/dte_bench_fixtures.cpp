/*
 * Supplies the documents, codes and key for benchmark stores, so that a caller can read one
 * fixture and give each copy its own code.
 */
#include "bench/support/dte_bench_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/utils/base/build_info.h"

namespace merovan::bench {

Json DteBenchFixtures::read(std::string_view relative)
{
    std::ifstream in(std::filesystem::path(MEROVAN_SOURCE_DIR) / "tests" / "data" / "dte" / relative);
    std::stringstream text;
    text << in.rdbuf();
    return *JsonUtils::parse(text.str());
}

// The last group is n itself, so codes of two series differ even where series + n coincides.
// Series 0x30000000 with n = 4321 gives 300010E1-0000-4000-8000-0000000010E1, 36 characters, which
// fit buf with the closing null.
std::string DteBenchFixtures::generation_code(unsigned series, int n)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-0000-4000-8000-%012X", series + static_cast<unsigned>(n),
                  static_cast<unsigned>(n));
    return buf;
}

// Call it before anything is enciphered: a second call installs a different key.
void DteBenchFixtures::use_random_key()
{
    KeyProvider::set_default_provider(
        std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(AESGCMEncryptionHandler::random_key().value())));
}

}  // namespace merovan::bench
