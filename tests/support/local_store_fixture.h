#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "merovan/models/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/big_int.h"
#include "merovan/utils/json_utils.h"
#include "merovan/utils/password_hash_utils.h"
#include "merovan/utils/text_lookup.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// A fresh data folder for the session, the built-in catalogue written into
// it (Spanish), and a low scrypt cost so that hashing stays fast.
class LocalStoreTest : public ::testing::Test {
protected:
    static constexpr ScryptParams FAST_HASHES{std::uint64_t{1} << 10, 1, 1};

    void SetUp() override;
    void TearDown() override;

    Session& session() { return Session::instance(); }
    std::filesystem::path data_path() const { return dir.path(); }
    TextLookup text() const;
    std::string tr(std::string_view key) const { return catalogue_->get_translation(key); }
    void sign_in(const std::optional<BigInt>& user_id) { session().set_user_id(user_id); }
    // A store file as stored on disk.
    static Json read_json(const std::filesystem::path& path);

    TempDir dir;

private:
    std::unique_ptr<TranslationsModel> catalogue_;
    ScryptParams previous_params_;
};

}  // namespace merovan::test
