#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/models/crypto/password_hash_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// A fresh data folder and a model context over it (nobody signed in), the
// built-in catalogue written into it (Spanish), and a low scrypt cost so that
// hashing stays fast.
class LocalStoreTest : public ::testing::Test {
protected:
    static constexpr ScryptParams FAST_HASHES{std::uint64_t{1} << 10, 1, 1};

    void SetUp() override;
    void TearDown() override;

    const ModelContext& context() const { return context_; }
    std::filesystem::path data_path() const { return dir.path(); }
    TextLookup text() const;
    std::string tr(std::string_view key) const { return catalogue_->get_translation(key); }
    void sign_in(const std::optional<BigInt>& user_id) { context_.set_user_id(user_id); }
    // A store file as stored on disk.
    static Json read_json(const std::filesystem::path& path);

    TempDir dir;

private:
    ModelContext context_;
    std::unique_ptr<TranslationsModel> catalogue_;
    ScryptParams previous_params_;
};

}  // namespace merovan::test
