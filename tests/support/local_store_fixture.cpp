#include "tests/support/local_store_fixture.h"

#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan::test {

void LocalStoreTest::SetUp()
{
    EnhancedDocumentStore::clear_cache();
    context_.data_folder = dir.path();
    previous_params_ = PasswordHashUtils::params();
    PasswordHashUtils::set_params(FAST_HASHES);
    catalogue_ = std::make_unique<TranslationsModel>("es", false, dir.path());
    ASSERT_TRUE(catalogue_->set_all_translations());
}

void LocalStoreTest::TearDown()
{
    PasswordHashUtils::set_params(previous_params_);
    EnhancedDocumentStore::clear_cache();
}

TextLookup LocalStoreTest::text() const
{
    const TranslationsModel* catalogue = catalogue_.get();
    return [catalogue](std::string_view key) { return catalogue->get_translation(key); };
}

Json LocalStoreTest::read_json(const std::filesystem::path& path)
{
    const std::string content = read_file(path);
    if (content.empty())
        return Json::object();
    auto parsed = JsonUtils::parse(content);
    return parsed ? *parsed : Json();
}

}  // namespace merovan::test
