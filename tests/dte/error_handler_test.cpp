/*
 * Checks the table that gives each DTE result code its texts, severity, category and help address,
 * and the model that picks such a table by document kind. Texts come from a lookup function backed
 * by a small in-memory catalogue, and browser requests go to a callback, so the tests need neither
 * translations nor a browser. The handler reads its texts once, when it is built. Switching the
 * catalogue's language afterwards therefore affects only handlers created later, which several
 * tests rely on.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/error_handler_model.h"

using namespace merovan;

namespace {

// A two-language catalogue whose active language can be switched.
struct FakeCatalogue {
    std::string language = "es";
    std::map<std::string, std::map<std::string, std::string>> texts = {
        {"es", {{"success", "Éxito"}, {"dte_rollback_move", "Movimiento revertido"}}},
        {"en", {{"success", "Success"}, {"dte_rollback_move", "Move rolled back"}}},
    };
    // The returned function keeps a pointer to this catalogue and reads the language on every
    // call, so the catalogue must outlive it. A missing key gives an empty string.
    TextLookup lookup()
    {
        return [this](std::string_view key) {
            const auto& map = texts[language];
            auto it = map.find(std::string(key));
            return it == map.end() ? std::string() : it->second;
        };
    }
};

// Keeps the order of the entries, so comparisons also check the order of the table.
std::vector<std::string> codes(const std::vector<ErrorInfo>& infos)
{
    std::vector<std::string> out;
    for (const auto& i : infos)
        out.push_back(i.code);
    return out;
}

}  // namespace

TEST(DteErrorHandler, TableHoldsTwelveCodesInOrderWithTheirSeveritiesAndHelpPaths)
{
    FakeCatalogue catalogue;
    DTEErrorHandler handler(catalogue.lookup(), "https://help.example");
    // The filters below return their entries in this same order, so moving a row changes several
    // expectations.
    EXPECT_EQ(codes(handler.errors()),
              (std::vector<std::string>{"SUCCESS", "ERROR_ENVIRONMENT", "ERROR_SIGNATURE", "ERROR_RECEPTION_STAMP",
                                        "ERROR_CATEGORIZE_DOCUMENT", "ERROR_DUPLICATE_PERIOD", "ERROR_MOVE_FAILED",
                                        "ERROR_ROLLBACK_MOVE", "ERROR_INVALID_DATA", "DTE_TYPE_INACTIVE",
                                        "DTE_PROTECTED", "DTE_NOT_BELONG"}));
    EXPECT_EQ(codes(handler.get_all_errors_by_severity("warning")), std::vector<std::string>{"ERROR_ROLLBACK_MOVE"});
    EXPECT_EQ(codes(handler.get_all_errors_by_category("format")), std::vector<std::string>{"ERROR_INVALID_DATA"});
    // A category that no entry has gives an empty list, not an error.
    EXPECT_TRUE(handler.get_all_errors_by_category("skipped").empty());
    EXPECT_EQ(codes(handler.get_all_errors_by_category("system")),
              (std::vector<std::string>{"ERROR_MOVE_FAILED", "ERROR_ROLLBACK_MOVE"}));
    EXPECT_EQ(codes(handler.get_all_errors_by_severity("info")),
              (std::vector<std::string>{"DTE_TYPE_INACTIVE", "DTE_PROTECTED", "DTE_NOT_BELONG"}));

    // The help path is set for each entry and not computed from the code: DTE_NOT_BELONG leads to
    // "dte-not-business".
    EXPECT_EQ(handler.get_error_info("DTE_NOT_BELONG")->help_url, "https://help.example/errors/dte-not-business");
    EXPECT_EQ(handler.get_error_info("ERROR_CATEGORIZE_DOCUMENT")->help_url,
              "https://help.example/errors/categorize-document");
    EXPECT_EQ(handler.get_severity("SUCCESS"), "success");
    // Success has an entry but no help page, so a known code can still be without an address.
    EXPECT_FALSE(handler.get_error_info("SUCCESS")->help_url);
}

TEST(DteErrorHandler, UnknownCodesGetTheFallbacks)
{
    FakeCatalogue catalogue;
    std::vector<std::string> opened;
    DTEErrorHandler handler(catalogue.lookup(), "https://help.example", [&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // Both codes are defined constants but absent from the table of twelve. They get the code
    // itself as short text, a generic long text, and the severity "error" in the category
    // "system".
    for (std::string_view code : {DteResultCode::ERROR_BATCH_INSERT, DteResultCode::SKIPPED}) {
        EXPECT_EQ(handler.get_error_info(code), nullptr);
        EXPECT_EQ(handler.get_short_description(code), code);
        EXPECT_EQ(handler.get_long_description(code), "No detailed information found for code: " + std::string(code));
        EXPECT_EQ(handler.get_severity(code), "error");
        EXPECT_EQ(handler.get_category(code), "system");
        EXPECT_FALSE(handler.open_help_url(code));
    }
    // SUCCESS is known but has no address, so the opener must not be called for it either.
    EXPECT_FALSE(handler.open_help_url("SUCCESS"));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(handler.open_help_url("ERROR_SIGNATURE"));
    // Exactly one request, made of the site's base address and the entry's path, proves that the
    // earlier calls never reached the opener.
    EXPECT_EQ(opened, std::vector<std::string>{"https://help.example/errors/signature"});
}

TEST(DteErrorHandler, RefusedBrowserRequestAndMissingHelpSiteAnswerFalse)
{
    FakeCatalogue catalogue;
    // The opener's own refusal is passed on, so true means that the request was accepted.
    DTEErrorHandler refusing(catalogue.lookup(), "https://help.example", [](const std::string&) { return false; });
    EXPECT_FALSE(refusing.open_help_url("ERROR_SIGNATURE"));
    bool called = false;
    // The assignment records the call and also answers true. A false result can therefore only
    // come from the handler noticing that no site is configured, before it calls the opener.
    DTEErrorHandler without_site(catalogue.lookup(), "", [&](const std::string&) { return called = true; });
    EXPECT_FALSE(without_site.open_help_url("ERROR_SIGNATURE"));
    EXPECT_FALSE(called);
}

TEST(DteErrorHandler, TextsKeepTheLanguageOfConstruction)
{
    FakeCatalogue catalogue;
    catalogue.language = "en";
    DTEErrorHandler handler(catalogue.lookup());
    // Switched after construction: the handler must go on answering in English, while the one
    // built in the last check picks up Spanish.
    catalogue.language = "es";
    EXPECT_EQ(handler.get_short_description("SUCCESS"), "Success");
    EXPECT_EQ(handler.get_short_description("ERROR_ROLLBACK_MOVE"), "Move rolled back");
    EXPECT_EQ(DTEErrorHandler(catalogue.lookup()).get_short_description("SUCCESS"), "Éxito");
}

TEST(ErrorHandlerModel, ServesTheDteKindAndFallsBackForUnknownKinds)
{
    FakeCatalogue catalogue;
    ErrorHandlerModel model(catalogue.lookup(), "https://help.example", [](const std::string&) { return true; });
    // Without a kind the model answers for DTE, whose handler it creates itself.
    ASSERT_NE(model.get_handler(), nullptr);
    EXPECT_EQ(model.get_short_description("SUCCESS"), "Éxito");
    EXPECT_TRUE(model.open_help_url("ERROR_SIGNATURE"));

    // No handler is registered for this kind yet, so each call has to fall back instead of
    // failing.
    EXPECT_EQ(model.get_handler("annex"), nullptr);
    EXPECT_EQ(model.get_error_info("SUCCESS", "annex"), nullptr);
    EXPECT_EQ(model.get_short_description("SUCCESS", "annex"), "SUCCESS");
    // The model has its own fallback sentence, which differs from the one the DTE handler gives
    // for an unknown code.
    EXPECT_EQ(model.get_long_description("SUCCESS", "annex"), "No se encontró información para: SUCCESS");
    EXPECT_FALSE(model.open_help_url("ERROR_SIGNATURE", "annex"));

    catalogue.language = "en";
    // The handler is built while the catalogue is in English, so the two kinds now answer in
    // different languages. Adding one must not disturb the texts of the other.
    model.add_handler("annex", std::make_shared<const DTEErrorHandler>(catalogue.lookup()));
    EXPECT_EQ(model.get_short_description("SUCCESS", "annex"), "Success");
    EXPECT_EQ(model.get_short_description("SUCCESS"), "Éxito");
}
