/*
 * Follows a received DTE from raw bytes to a verdict: a fixture is decoded to UTF-8 text, repaired
 * and parsed into one JSON object, then searched for a signature and a stamp and validated. Tests
 * that only need the parsed document use load, which hands the bytes straight to the static loader
 * and leaves out the decoder. Encoding tests create a model object, because the encodings
 * remembered per folder belong to the instance. Expected values come from the fixture files, so
 * changing a fixture can affect several tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

// The emptiness check records a failure with the path but does not stop the test, so the caller
// goes on with an empty string and may report a second failure.
std::string fixture(const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(MEROVAN_TEST_DATA_DIR) / "dte" / name;
    std::string data = test::read_file(path);
    EXPECT_FALSE(data.empty()) << path;
    return data;
}

// No decoding happens here, so the named file must already hold UTF-8. A failed load is recorded
// and the result's object is returned anyway.
Json load(const std::string& name)
{
    auto result = DteCleanerModel::data_cleaner_loader(fixture(name));
    EXPECT_TRUE(result.ok) << name << ": " << result.error;
    return result.object;
}

// Serves as the document's identity: two inputs with the same generation code count as the same
// document, whatever encoding or damage they arrived with.
std::string code_of(const Json& dte)
{
    return dte["identificacion"]["codigoGeneracion"].get<std::string>();
}

// Each stem must exist under both delivered/ and issued/, since the validation test loads the
// pair.
const std::vector<std::string> kTypes = {"01_factura",   "03_credito_fiscal", "05_nota_credito",    "06_nota_debito",
                                         "07_retencion", "11_exportacion",    "14_sujeto_excluido", "15_donacion"};

}  // namespace

// --- Decoding -----------------------------------------------------------------

TEST(DteCleanerDecoding, EachEncodingIsFoundByItsStep)
{
    // The encoding fixtures carry this document's generation code, so comparing codes shows that
    // decoding kept the right content.
    const Json reference = load("delivered/01_factura.json");
    const std::string name = reference["emisor"]["nombre"].get<std::string>();
    struct Case {
        std::string file;
        std::string encoding;
    };
    // The label tells how an encoding was recognised: a byte order mark gives utf-8-sig or utf-16,
    // while the same encodings without one give utf-8, utf-16-le or utf-16-be. Windows-1252 has no
    // character for a few bytes, such as 0x81, so a file holding one has to end up as latin-1.
    const Case cases[] = {
        {"delivered/01_factura.json", "utf-8"},
        {"encodings/utf8_bom.json", "utf-8-sig"},
        {"encodings/utf16_bom.json", "utf-16"},
        {"encodings/utf16le_no_bom.json", "utf-16-le"},
        {"encodings/utf16be_no_bom.json", "utf-16-be"},
        {"encodings/windows1252.json", "windows-1252"},
        {"encodings/latin1_undefined_byte.json", "latin-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DteCleanerModel model;
        auto decoded = model.decoder_content_json(fixture(c.file));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.encoding, c.encoding);
        // Checked on the decoded text itself, because a successful parse later would not tell
        // which step had removed the mark.
        EXPECT_FALSE(decoded.text.starts_with("\xEF\xBB\xBF"));
        auto loaded = DteCleanerModel::data_cleaner_loader(decoded.text);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(code_of(loaded.object), code_of(reference));
        // Five bytes cover four characters: J, o and s take one byte each and é takes two in
        // UTF-8. A wrongly chosen single-byte encoding would give other bytes here.
        EXPECT_EQ(loaded.object["receptor"]["nombre"].get<std::string>().substr(0, 5), "Jos\xC3\xA9");
    }
    DteCleanerModel model;
    auto cp1252 = model.load_content(fixture("encodings/windows1252.json"));
    ASSERT_TRUE(cp1252.ok);
    // Windows-1252 has curly quotes at 0x91 and 0x92, where Latin-1 has control characters, so
    // this name separates the two encodings.
    EXPECT_EQ(cp1252.object["emisor"]["nombre"], "Distribuidora \u2018Roble\u2019 El Roble, S.A. de C.V.");
    auto latin1 = model.load_content(fixture("encodings/latin1_undefined_byte.json"));
    ASSERT_TRUE(latin1.ok);
    // Latin-1 maps each byte to the code point of the same number, so the byte 0x81 must survive
    // as U+0081 rather than be dropped or replaced.
    EXPECT_EQ(latin1.object["receptor"]["nombre"], "Jos\u00e9\u0081 Mart\u00ednez");
    EXPECT_EQ(name, "Distribuidora El Roble, S.A. de C.V.");
}

TEST(DteCleanerDecoding, RefusesEmptyAndOversizeContent)
{
    DteCleanerModel model;
    auto empty = model.decoder_content_json("");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "Empty content received for decoding");

    // The text is valid JSON, so only its size can be the reason for refusal: seven bytes before
    // the filler and two after it put it nine over the limit.
    std::string huge = "{\"a\": \"" + std::string(DteCleanerModel::MAX_CONTENT_BYTES, 'x') + "\"}";
    auto big = model.load_content(huge, "folder");
    EXPECT_FALSE(big.ok);
    // Refused content must leave no entry behind, or the folder's next file would start from an
    // encoding that was never confirmed.
    EXPECT_FALSE(model.cached_encoding("folder"));
}

// The last case passes the length 9 explicitly, because a string built from the literal alone
// would end at the NUL.
TEST(DteCleanerDecoding, ProseBeforeTheJsonIsToleratedUpTo180Characters)
{
    DteCleanerModel model;
    const std::string json = "{\"a\": 1}";
    // The filler puts the opening brace at index 180, the last accepted place. One more character
    // moves it to 181 and the content is refused, since the member name "a" is not one that
    // rescues it.
    auto passes = model.decoder_content_json(std::string(180, 'x') + json);
    EXPECT_TRUE(passes.ok);
    auto fails = model.decoder_content_json(std::string(181, 'x') + json);
    EXPECT_FALSE(fails.ok);
    EXPECT_EQ(fails.error, "Unable to decode content with fast-path and fallback strategy");
    // The member names found in the first 1024 characters rescue a longer preamble.
    EXPECT_TRUE(model.decoder_content_json(std::string(300, 'x') + "{\"version\": 1}").ok);
    // A NUL among the first characters is not JSON text in any encoding.
    EXPECT_FALSE(model.decoder_content_json(std::string("{\"a\":\0 1}", 9)).ok);
}

TEST(DteCleanerDecoding, RemembersTheEncodingPerFolder)
{
    DteCleanerModel model;
    // A fatal check, since the rest of the test builds on the entry this call stores.
    ASSERT_EQ(model.decoder_content_json(fixture("encodings/windows1252.json"), "inbox/2025/03").encoding,
              "windows-1252");
    EXPECT_EQ(model.cached_encoding("inbox/2025/03"), "windows-1252");
    // The next file of that folder is tried with it first, even plain ASCII.
    EXPECT_EQ(model.decoder_content_json("{\"a\": 1}", "inbox/2025/03").encoding, "windows-1252");
    // An encoding that no longer fits is replaced by the one that does.
    EXPECT_EQ(model.decoder_content_json(fixture("encodings/utf16le_no_bom.json"), "inbox/2025/03").encoding,
              "utf-16-le");
    EXPECT_EQ(model.cached_encoding("inbox/2025/03"), "utf-16-le");
    // An empty hint is never stored.
    (void)model.decoder_content_json("{\"a\": 1}");
    // One entry remains after four calls: the three with a hint share a folder and overwrite each
    // other, and the one without a hint adds nothing.
    EXPECT_EQ(model.cache_size(), 1u);
}

TEST(DteCleanerDecoding, CacheKeepsTheLatest256FoldersInInsertionOrder)
{
    // Fills the cache to its limit with folder0 to folder255, rewrites folder0, then adds a 257th
    // name. If rewriting moved an entry to the back, folder1 would be evicted; because the place
    // is kept, folder0 goes although it was written most recently.
    DteCleanerModel model;
    const std::string utf8 = "{\"a\": 1}";
    for (int i = 0; i < 256; ++i)
        (void)model.decoder_content_json(utf8, "folder" + std::to_string(i));
    // Overwriting folder0 keeps its place as the oldest entry.
    (void)model.decoder_content_json(fixture("encodings/utf16le_no_bom.json"), "folder0");
    EXPECT_EQ(model.cached_encoding("folder0"), "utf-16-le");
    (void)model.decoder_content_json(utf8, "folder256");
    EXPECT_EQ(model.cache_size(), 256u);
    EXPECT_FALSE(model.cached_encoding("folder0"));
    // Now the oldest entry, and so the next one to be evicted.
    EXPECT_EQ(model.cached_encoding("folder1"), "utf-8");
    EXPECT_EQ(model.cached_encoding("folder256"), "utf-8");
}

TEST(DteCleanerDecoding, SharedModelDecodesFromSeveralThreads)
{
    DteCleanerModel model;
    const std::string utf16 = fixture("encodings/utf16le_no_bom.json");
    const std::string cp1252 = fixture("encodings/windows1252.json");
    std::vector<std::jthread> threads;
    std::atomic<int> failures{0};
    // Eight threads make 200 calls each, 1600 in all, over 300 folder names. That is more than the
    // 256 entries kept, so evictions happen while other threads read and write.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads also disagree about the same folder. Thread 0 at i = 0 sends UTF-16 for
                // folder0, while thread 1 at i = 100 reaches (200 + 100) % 300 = 0 and sends
                // Windows-1252. A remembered encoding is therefore often wrong, and decoding must
                // still succeed.
                const bool wide = (t + i) % 2 == 0;
                auto r = model.load_content(wide ? utf16 : cp1252, "folder" + std::to_string((t * 200 + i) % 300));
                if (!r.ok)
                    ++failures;
            }
        });
    }
    // Destroying a std::jthread joins it, so the counter and the cache size are read only after
    // the last call has ended. Without this line the checks would race with the workers.
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(model.cache_size(), DteCleanerModel::MAX_CACHE_SIZE);
}

TEST(DteCleanerDecoding, BombCleanerDropsOnlyALeadingMarkRun)
{
    // Two marks in a row are both removed. A mark after the brace stays, because it may be part of
    // the data, and the last two bytes of a mark without its first are not a mark.
    EXPECT_EQ(DteCleanerModel::bomb_cleaner("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(DteCleanerModel::bomb_cleaner("{\xEF\xBB\xBF}"), "{\xEF\xBB\xBF}");
    EXPECT_EQ(DteCleanerModel::bomb_cleaner("\xBB\xBF{}"), "\xBB\xBF{}");
}

// --- Cleaning and loading --------------------------------------------------------

TEST(DteCleanerLoading, RepairsTheShapesOfReceivedFiles)
{
    // Each damaged file must yield the generation code of an intact issued document, which shows
    // that the repair kept the right object and not just something that parses.
    EXPECT_EQ(code_of(load("shapes/glued_objects.json")), code_of(load("issued/05_nota_credito.json")));
    EXPECT_EQ(code_of(load("shapes/trailing_list_comma.json")), code_of(load("issued/05_nota_credito.json")));
    EXPECT_EQ(code_of(load("shapes/text_around.json")), code_of(load("issued/06_nota_debito.json")));

    // A list of objects becomes one object: it has the identity of issued/07 together with the
    // branch's issuer name and a selloRecibido member.
    const Json merged = load("shapes/list_of_objects.json");
    EXPECT_EQ(code_of(merged), code_of(load("issued/07_retencion.json")));
    EXPECT_EQ(merged["emisor"]["nombre"], "Panadería La Espiga (sucursal)");
    EXPECT_TRUE(merged.contains("selloRecibido"));

    // The content of the dte member moves up to the top level and the member itself disappears,
    // while the wrapper's own origen stays beside the document's fields.
    const Json flat = load("shapes/wrapper_object.json");
    EXPECT_EQ(code_of(flat), code_of(load("issued/11_exportacion.json")));
    EXPECT_EQ(flat["origen"], "portal");
    EXPECT_FALSE(flat.contains("dte"));
}

TEST(DteCleanerLoading, AValidDteIsNeverRewrittenByTheRepairs)
{
    // Its item description holds "}{" and ", ]", which the repairs would cut or change.
    const Json dte = load("delivered/03_credito_fiscal.json");
    // Run over this text, the comma repair would turn "[ruta 5, ]" into "[ruta 5]" and the bracket
    // repair would cut the document at "}{". An exact match shows that neither touched it.
    EXPECT_EQ(dte["cuerpoDocumento"][1]["descripcion"], "Servicio de entrega {zona}{norte}, [ruta 5, ]");
    EXPECT_EQ(dte["resumen"]["totalPagar"], 115.0);
    EXPECT_TRUE(DteCleanerModel::data_validator(dte, false, false, false).accepted);
}

TEST(DteCleanerLoading, RefusesWhatNoRepairMakesAnObject)
{
    // An empty reason means that only the common prefix of the error is checked, because the rest
    // is not fixed by this test.
    struct Case {
        std::string text;
        std::string reason;
    };
    // The first text fails because the comma repair covers lists, not objects. Sixty-five brackets
    // are one level over the limit. The 200000 brackets never close, yet the error must name the
    // depth, so the limit has to take effect before the missing ends are noticed.
    const Case cases[] = {
        {R"({"a": {"b": 1,}})", ""},
        {R"([{"a": 1}, 2])", "a list item is not an object"},
        {R"("identificacion")", "the content is neither an object nor a list"},
        {"no json here", ""},
        {std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64 levels"},
        {std::string(200000, '['), "nesting deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        auto result = DteCleanerModel::data_cleaner_loader(c.text);
        // The text is cut to 40 characters so that a failure on the longest case stays readable.
        EXPECT_FALSE(result.ok) << c.text.substr(0, 40);
        EXPECT_TRUE(result.error.starts_with("Failed to parse JSON after cleaning: ")) << result.error;
        if (!c.reason.empty()) {
            EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        }
    }
    // The counterpart to the depth cases: 60 wrapping objects around an empty one make 61 levels,
    // which is within the limit of 64 and must load.
    std::string nested_text;
    for (int i = 0; i < 60; ++i)
        nested_text += "{\"a\": ";
    nested_text += "{}" + std::string(60, '}');
    auto nested = DteCleanerModel::data_cleaner_loader(nested_text);
    EXPECT_TRUE(nested.ok) << nested.error;
}

TEST(DteCleanerLoading, TextRepairsDoWhatTheyName)
{
    // Of two glued objects the first is kept and the rest is thrown away.
    EXPECT_EQ(DteCleanerModel::pattern_cleaner_more_than_one_pair_brackets(R"({"a":1}{"b":2})"), R"({"a":1})");
    // The white space between the comma and the bracket goes with the comma. A comma before a
    // closing brace, as on the next line, is left alone.
    EXPECT_EQ(DteCleanerModel::pattern_cleaner_list_comma_dte("[1, 2,\n\t ]"), "[1, 2]");
    EXPECT_EQ(DteCleanerModel::pattern_cleaner_list_comma_dte(R"({"a": 1,})"), R"({"a": 1,})");
    // The cut keeps everything from the first opening brace to the last closing one, so the inner
    // pair survives. Text without braces is returned unchanged.
    EXPECT_EQ(DteCleanerModel::cleaner_outside_brackets("see {\"a\": {}} here"), "{\"a\": {}}");
    EXPECT_EQ(DteCleanerModel::cleaner_outside_brackets("no braces"), "no braces");
}

// --- Signature, stamp and validation -------------------------------------------------

TEST(DteCleanerValidation, DeliveredFilesOfEveryTypeAreAccepted)
{
    for (const std::string& type : kTypes) {
        SCOPED_TRACE(type);
        const Json dte = load("delivered/" + type + ".json");
        auto found = DteCleanerModel::get_signature_and_stamp(dte);
        EXPECT_EQ(found.signature, dte["firmaElectronica"].get<std::string>());
        EXPECT_EQ(found.stamp, dte["selloRecibido"].get<std::string>());
        EXPECT_EQ(DteCleanerModel::get_reception_stamp(dte), dte["selloRecibido"].get<std::string>());
        // The three flags let through, in order, a refused environment, a missing signature and a
        // missing stamp. With all of them off, the document has to pass each rule by itself.
        auto verdict = DteCleanerModel::data_validator(dte, false, false, false);
        EXPECT_TRUE(verdict.accepted) << verdict.message;
        EXPECT_EQ(verdict.message, "SUCCESS");
        // Success is told by the message and the accepted flag; the code stays empty.
        EXPECT_FALSE(verdict.code);

        // The issued variant has neither signature nor stamp. Opening one flag at a time shows
        // which rule refuses it, and the third call shows that its environment is not the
        // obstacle.
        const Json issued = load("issued/" + type + ".json");
        EXPECT_EQ(DteCleanerModel::data_validator(issued, true, false, true).code, "ERROR_SIGNATURE");
        EXPECT_EQ(DteCleanerModel::data_validator(issued, true, true, false).code, "ERROR_RECEPTION_STAMP");
        EXPECT_TRUE(DteCleanerModel::data_validator(issued, false, true, true).accepted);
        // This look-up reports absence as an empty string, whereas get_signature_and_stamp leaves
        // its fields without a value.
        EXPECT_EQ(DteCleanerModel::get_reception_stamp(issued), "");
    }
}

TEST(DteCleanerValidation, EachRuleRefusesItsFileUnlessItsFlagIncludesIt)
{
    // Each file breaks a single rule: it is refused with every flag off and accepted once its own
    // flag is on. The stamp files have 39 and 41 characters, one on either side of the required
    // 40.
    struct Case {
        std::string file;
        std::string code;
        std::string message;
        bool environment, unsigned_, unstamped;  // flags that let the file through
    };
    const Case cases[] = {
        {"rules/test_environment.json", "ERROR_ENVIRONMENT", "Environment \"00\" is invalid", true, false, false},
        {"rules/unsigned.json", "ERROR_SIGNATURE", "Signature is missing or invalid", false, true, false},
        {"rules/signature_header_urlsafe.json", "ERROR_SIGNATURE", "Signature is missing or invalid", false, true,
         false},
        {"rules/stamp_39_chars.json", "ERROR_RECEPTION_STAMP", "Reception stamp is missing or invalid", false, false,
         true},
        {"rules/stamp_41_chars.json", "ERROR_RECEPTION_STAMP", "Reception stamp is missing or invalid", false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Json dte = load(c.file);
        auto refused = DteCleanerModel::data_validator(dte, false, false, false);
        EXPECT_FALSE(refused.accepted);
        EXPECT_EQ(refused.code, c.code);
        EXPECT_EQ(refused.message, c.message);
        EXPECT_TRUE(DteCleanerModel::data_validator(dte, c.environment, c.unsigned_, c.unstamped).accepted);
    }
    // All flags are on here, so the refusal shows that none of them can excuse a document without
    // its identification.
    const Json missing = load("rules/missing_identificacion.json");
    auto refused = DteCleanerModel::data_validator(missing, true, true, true);
    EXPECT_EQ(refused.code, "ERROR_INVALID_DATA");
    EXPECT_EQ(refused.message, "Field \"identificacion\" is missing");
    for (const char* bad : {R"({"identificacion": {}})", R"({"identificacion": null})", R"({"identificacion": "x"})"})
        EXPECT_EQ(DteCleanerModel::data_validator(*JsonUtils::parse(bad), true, true, true).code, "ERROR_INVALID_DATA")
            << bad;
}

TEST(DteCleanerValidation, SignatureAndStampAreFoundByFormInTheFirstTwoLevelsOnly)
{
    const Json delivered = load("delivered/01_factura.json");
    const std::string jws = delivered["firmaElectronica"];
    const std::string stamp = delivered["selloRecibido"];

    // Signature and stamp sit under other member names than in the delivered file and one object
    // further down, so they can only be found by their form.
    Json wrapped = Json::object();
    wrapped["identificacion"] = delivered["identificacion"];
    wrapped["respuesta"] = Json{{"estado", "PROCESADO"}, {"sello", stamp}, {"firma", jws}};
    auto found = DteCleanerModel::get_signature_and_stamp(wrapped);
    EXPECT_EQ(found.signature, jws);
    EXPECT_EQ(found.stamp, stamp);

    Json deeper = Json::object();
    // Two places that must not be searched: the elements of a list, and an object inside another
    // member's object, which is the third level.
    deeper["identificacion"] = delivered["identificacion"];
    deeper["lista"] = Json::array({stamp, jws});
    deeper["respuesta"] = Json{{"interna", Json{{"sello", stamp}, {"firma", jws}}}};
    found = DteCleanerModel::get_signature_and_stamp(deeper);
    EXPECT_FALSE(found.signature);
    EXPECT_FALSE(found.stamp);
    EXPECT_EQ(DteCleanerModel::get_reception_stamp(deeper), "");

    // The last member wins the walk; inside an object the stamp look-up reads first to last.
    const std::string other = "2024" + std::string(36, 'Z');
    Json two = Json::object();
    two["a"] = stamp;
    // Member b is walked after a, so its find replaces a's. Within b, get_reception_stamp stops at
    // x and returns the other stamp, while get_signature_and_stamp goes on to y and ends with the
    // first stamp again.
    two["b"] = Json{{"x", other}, {"y", stamp}};
    EXPECT_EQ(DteCleanerModel::get_reception_stamp(two), other);
    EXPECT_EQ(DteCleanerModel::get_signature_and_stamp(two).stamp, stamp);
}

TEST(DteCleanerValidation, SignatureNeedsThreePartsAndAStandardBase64Header)
{
    const std::string header_alg = "eyJhbGciOiJSUzUxMiJ9";  // {"alg":"RS512"}
    const std::string header_typ = "eyJ0eXAiOiJKV1QifQ";    // {"typ":"JWT"}
    const std::string header_empty_alg = "eyJhbGciOiIifQ";  // {"alg":""}
    // The result is the parsed header rather than a yes or no, so the callers can look at its
    // members.
    EXPECT_EQ(*DteCleanerModel::is_base64(header_alg), Json({{"alg", "RS512"}}));
    // Changing the final 9 to 8 turns the last decoded byte from "}" into "|", so the 15 bytes are
    // no longer a JSON object.
    EXPECT_FALSE(DteCleanerModel::is_base64("eyJhbGciOiJSUzUxMiJ8"));  // non-zero unused bits: not canonical
    EXPECT_FALSE(DteCleanerModel::is_base64("bm90IGpzb24"));           // "not json"
    // The hyphen exists only in the URL-safe alphabet, not in the standard one.
    EXPECT_FALSE(DteCleanerModel::is_base64("eyJh-GciOiJSUzUxMiJ9"));

    EXPECT_TRUE(DteCleanerModel::is_valid_signature(header_alg + ".cGF5bG9hZA.c2ln"));
    // The payload may be empty and a typ member can stand in for alg. An alg that is present but
    // empty does not count, as the next line shows.
    EXPECT_TRUE(DteCleanerModel::is_valid_signature(header_typ + "..c2ln"));
    EXPECT_FALSE(DteCleanerModel::is_valid_signature(header_empty_alg + ".cGF5bG9hZA.c2ln"));
    // Two parts are too few and four are too many; the header is good in both cases, so only the
    // count decides.
    EXPECT_FALSE(DteCleanerModel::is_valid_signature(header_alg + ".cGF5bG9hZA"));
    EXPECT_FALSE(DteCleanerModel::is_valid_signature(header_alg + ".a.b.c"));
    EXPECT_FALSE(DteCleanerModel::is_valid_signature(Json::object({{"alg", "RS512"}})));
    EXPECT_FALSE(DteCleanerModel::is_valid_signature(""));

    // A stamp is four digits followed by 36 letters or digits. The refused texts are also 40 bytes
    // long, so it is their characters that fail: a letter among the digits, a hyphen, and a byte
    // outside ASCII.
    EXPECT_TRUE(DteCleanerModel::matches_reception_stamp("2025" + std::string(36, 'a')));
    EXPECT_FALSE(DteCleanerModel::matches_reception_stamp("202A" + std::string(36, 'a')));
    EXPECT_FALSE(DteCleanerModel::matches_reception_stamp("2025" + std::string(35, 'a') + "-"));
    EXPECT_FALSE(DteCleanerModel::matches_reception_stamp("2025" + std::string(35, 'a') + "\xC3"));
}
