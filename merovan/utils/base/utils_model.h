#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/decimal.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The quantum of every amount (two places) and the VAT rate.
inline constexpr Decimal DECIMAL_BASE = Decimal::literal(0, 2);  // 0.00
inline constexpr Decimal DECIMAL_VAT = Decimal::literal(13, 2);  // 0.13

// Where the connectivity probe connects (a setting).
struct ConnectivityProbe {
    std::string host = "8.8.8.8";  // a public DNS resolver, IPv4
    std::uint16_t port = 53;
    std::chrono::milliseconds timeout{1000};
};

// Small stateless rules shared by models and windows.
class UtilsModel {
public:
    // Masks every e-mail address (ASCII or not): the local part keeps its
    // first and last characters with one "*" per character between them (one
    // or two characters: the first and one "*"); the domain stays.
    static QString obfuscate_email(const QString& text);
    static std::string obfuscate_email(std::string_view text);
    static std::string obfuscate_email(const char* text) { return obfuscate_email(std::string_view(text ? text : "")); }

    // The value when it is an object, else an empty object.
    static Json ensure_dict(const Json& value);

    // Without blanks and hyphens (identity numbers).
    static QString remove_spaces_and_hyphens(const QString& text);
    static std::string remove_spaces_and_hyphens(std::string_view text);
    static std::string remove_spaces_and_hyphens(const char* text)
    {
        return remove_spaces_and_hyphens(std::string_view(text ? text : ""));
    }

    // NFC; control characters become blanks; then either every blank is
    // removed or, with keep_spaces, runs of blanks collapse and the ends are
    // trimmed; for_filename also removes \ / * ? : " < > | and trims blanks
    // and points at both ends.
    static QString sanitize_string(const QString& text, bool keep_spaces = false, bool for_filename = false);
    static std::string sanitize_string(std::string_view text, bool keep_spaces = false, bool for_filename = false);
    static std::string sanitize_string(const char* text, bool keep_spaces = false, bool for_filename = false)
    {
        return sanitize_string(std::string_view(text ? text : ""), keep_spaces, for_filename);
    }

    // Two-place decimals, rounded half-up (ties away from zero). A double is
    // read through its shortest text. Throws std::invalid_argument
    // ("Cannot convert value to Decimal: " + value) for unreadable values and
    // for values too large to hold with two places (from 10^36 on): one
    // failure for every amount that cannot be used.
    static Decimal to_decimal(const Decimal& value);
    static Decimal to_decimal(double value);
    template <std::integral I>
    requires(!std::same_as<I, bool>) static Decimal to_decimal(I value)
    {
        return to_decimal(std::string_view(std::to_string(value)));
    }
    static Decimal to_decimal(std::string_view text);
    static Decimal to_decimal(const char* text) { return to_decimal(std::string_view(text ? text : "")); }
    static Decimal to_decimal(const std::string& text) { return to_decimal(std::string_view(text)); }
    static Decimal to_decimal(const QString& text);
    static Decimal to_decimal(const Json& value);
    // The exact value of a stored number or numeric text, not rounded, for
    // amounts computed from several members and rounded once at the end.
    // Throws std::invalid_argument as to_decimal does.
    static Decimal to_exact_decimal(const Json& value);

    // The whole number of the version-5 UUID (DNS namespace) of the text's UTF-8 bytes.
    static BigInt string_to_uuid_int(std::string_view text);
    static BigInt string_to_uuid_int(const QString& text);
    static BigInt string_to_uuid_int(const char* text)
    {
        return string_to_uuid_int(std::string_view(text ? text : ""));
    }

    // A TCP connection over IPv4 to the probe's address within its time-out;
    // nothing is sent. Never throws.
    static bool has_internet_connection();
    static bool has_internet_connection(const ConnectivityProbe& probe);
    static void set_connectivity_probe(ConnectivityProbe probe);
    static ConnectivityProbe connectivity_probe();

    // The short business name of export file names.
    static QString abbreviate_business_name(const QString& legal_name);

    static bool is_system_file(const QString& name);
    static QStringList filter_system_files(const QStringList& names);
    // Names in the order the system lists them; empty when the folder cannot be read.
    static QStringList list_valid_dirs(const QString& folder);
    static QStringList list_valid_files(const QString& folder, const QString& extension = {});
    static QStringList list_year_dirs(const QString& folder);
    static QStringList list_month_dirs(const QString& folder);
    static bool is_dir_empty(const QString& folder);

    // The non-empty values of `member` of each item, as text, joined; the
    // empty text when items is not a list or any item is not an object.
    static std::string extract_item_descriptions(const Json& items, std::string_view separator = ",",
                                                 std::string_view member = "descripcion");
};

}  // namespace merovan
