#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// Turns the raw bytes of a DTE file (a mail attachment, a file picked on disk,
// a file of the download folder) into its JSON object and decides whether the
// DTE may be accepted under the user's include flags.
//
// Files come with or without a byte-order mark, as UTF-16 without a mark, in a
// Windows code page, as two glued objects, with trailing commas in lists, with
// text around the JSON, as a list of objects or inside a wrapper object. The
// text repairs run only when the text does not parse as it is, so a valid DTE
// whose descriptions hold "}{" or ", ]" is never changed.
//
// One instance may be shared by several threads: the per-folder encoding cache
// is the only shared state and is guarded by the instance's lock.
class DteCleanerModel {
public:
    // Anything larger is refused as invalid data before it is decoded or parsed.
    static constexpr std::size_t MAX_CONTENT_BYTES = 10 * 1024 * 1024;
    // A DTE nests four or five levels; wrappers add a few more.
    static constexpr int MAX_NESTING_DEPTH = 64;

    static constexpr std::array<std::string_view, 4> ENCODINGS = {"utf-8", "utf-8-sig", "windows-1252", "latin-1"};
    static constexpr std::string_view BOM_UTF8 = "\xEF\xBB\xBF";
    static constexpr std::string_view BOM_UTF16_LE = "\xFF\xFE";
    static constexpr std::string_view BOM_UTF16_BE = "\xFE\xFF";
    static constexpr std::size_t MAX_CACHE_SIZE = 256;

    struct [[nodiscard]] DecodeResult {
        bool ok = false;
        std::string text;      // UTF-8
        std::string encoding;  // the encoding that fitted
        std::string error;
    };

    struct [[nodiscard]] LoadResult {
        bool ok = false;
        Json object;  // its member order is the order of the file
        std::string error;
    };

    struct SignatureAndStamp {
        std::optional<std::string> signature;
        std::optional<std::string> stamp;
    };

    struct [[nodiscard]] ValidationResult {
        bool accepted = false;
        std::string message;              // for the log
        std::optional<std::string> code;  // a DteResultCode; nothing on success
    };

    DteCleanerModel() = default;
    DteCleanerModel(const DteCleanerModel&) = delete;
    DteCleanerModel& operator=(const DteCleanerModel&) = delete;

    // --- Decoding and cleaning -------------------------------------------------

    // Decodes the bytes to UTF-8 text. The hint is the folder of the file: the
    // encoding that worked last for it is tried first. Fails with "Empty content
    // received for decoding" or "Unable to decode content with fast-path and
    // fallback strategy".
    DecodeResult decoder_content_json(std::string_view content, const std::string& source_hint = {});

    // Drops every leading EF, BB or BF byte when the bytes begin with the UTF-8 mark.
    static std::string_view bomb_cleaner(std::string_view content);

    // The repairs for texts that do not parse: the first of two glued objects,
    // then no comma before a list's closing bracket.
    static std::string content_cleaner_patterns(std::string_view text);
    static std::string pattern_cleaner_more_than_one_pair_brackets(std::string_view text);
    static std::string pattern_cleaner_list_comma_dte(std::string_view text);
    // Everything from the first "{" to the last "}".
    static std::string cleaner_outside_brackets(std::string_view text);

    // Parses the text into one object: as it is; when that fails, after the
    // repairs; when that fails, cut to its outer braces. A list of objects is
    // merged, a wrapper without "identificacion" is flattened one level.
    // Fails with "Failed to parse JSON after cleaning: " and the reason.
    static LoadResult data_cleaner_loader(std::string_view text);

    // The readers' whole path for a file's bytes: mark removal, decoding with
    // the folder as hint, loading.
    LoadResult load_content(std::string_view content, const std::string& source_hint = {});

    // --- Signature and stamp ---------------------------------------------------

    // Four digits and 36 ASCII letters or digits, nothing else.
    static bool matches_reception_stamp(std::string_view text);
    // The JSON value held by canonical standard Base64 text (padded with "="
    // as needed), or nothing.
    static std::optional<Json> is_base64(std::string_view text);
    // A compact JWS whose header names an algorithm or the type "JWT"; the
    // signature itself is not verified.
    static bool is_valid_signature(const Json& value);
    // Both found in one walk over the first two levels, by the form of the values.
    static SignatureAndStamp get_signature_and_stamp(const Json& object);
    // The reception stamp, or "" when the DTE has none.
    static std::string get_reception_stamp(const Json& object);

    // --- Validation --------------------------------------------------------------

    static ValidationResult data_validator(const Json& object, bool include_test_environment, bool include_unsigned,
                                           bool include_without_reception_stamp);

    // --- Encoding cache (read by tests) ------------------------------------------

    std::optional<std::string> cached_encoding(const std::string& source_hint) const;
    std::size_t cache_size() const;

private:
    // Decodes under one encoding and applies the JSON test; fills text on success.
    static bool _decode_candidate(std::string_view content, std::string_view encoding, std::string& text);
    static bool _looks_like_json_text(std::string_view text);
    static bool _looks_like_utf16(std::string_view content, bool little_endian);
    static std::optional<std::string> _detect_encoding(std::string_view content);
    void _remember_encoding(const std::string& source_hint, const std::string& encoding);

    mutable std::mutex _lock;
    // Insertion order for the eviction, with an index by hint.
    std::list<std::pair<std::string, std::string>> _encoding_cache;
    std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> _encoding_index;
};

}  // namespace merovan
