#pragma once

#include <optional>
#include <string>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/decimal.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The result row of one processed DTE file, shared by the mail download, the
// import from disk and the synchronisation of the download folder; the import
// window shows it as one row of its results table. Every member starts empty
// (the row a file starts from); the three optional members are present only
// where the import fills them.
struct [[nodiscard]] DteFileResult {
    std::string file_path;
    // The DTE's generation code; for a refused or unreadable file, the file's name.
    std::string codigo_generacion;
    std::string contributor;    // the counterpart's name
    std::string name_business;  // its trade name
    std::string tipo_dte;
    std::string status;  // a DteResultCode
    std::optional<BigInt> business_id;
    std::string year;                // "YYYY"
    std::string month;               // "MM"
    std::optional<Decimal> resumen;  // the total amount
    std::string date;
    bool new_contributor = false;
    std::optional<std::string> message;          // why the file was refused
    std::optional<std::string> existing_period;  // "YYYY-MM" of a duplicate
    std::optional<std::string> fecha_emision;

    // The row as a map, members in the order above; empty members are empty
    // texts, optional ones appear only when set.
    Json to_json() const;
};

}  // namespace merovan
