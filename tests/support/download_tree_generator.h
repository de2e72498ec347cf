#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"

namespace merovan {
class SecurityModel;
}

namespace merovan::test {

// The business of the DTE fixtures ("Panadería La Espiga").
inline constexpr const char* FIXTURE_NIT = "06142301001018";
inline constexpr const char* FIXTURE_NRC = "2345678";
// A delivered fixture of tests/data/dte/delivered by its file stem ("03_credito_fiscal").
Json load_delivered_fixture(const std::string& stem);

// A small valid one-page PDF whose page text names the generation code, as a
// DTE's printed form does.
std::string make_dte_pdf(const std::string& generation_code);

// Writes one accepted DTE into a month folder as the mail download does:
// <code>.json (the DTE with _merovan.email_metadata, one spaced UTF-8 line)
// and, when asked, <code>.pdf, both enciphered unless plain. Returns the JSON path.
std::filesystem::path write_downloaded_dte(const std::filesystem::path& month_folder, Json dte,
                                           const std::string& email_date, const std::string& email_sender,
                                           const SecurityModel& security, bool plain = false, bool with_pdf = true);

// What a generated download tree should hold.
struct DownloadTreePlan {
    std::filesystem::path download_location;
    std::vector<std::string> accounts;  // addresses
    std::vector<Period> months;         // e-mail months, one month folder each
    std::size_t files_per_account_month = 10;
    bool plain = false;  // downloads kept plain (folders named by address, files not enciphered)
    bool with_pdfs = true;
    // Purchases issued in the month before the e-mail's month, one in this many.
    std::size_t previous_month_purchase_every = 20;
    // DTEs that name none of the business's numbers, one in this many (0: none).
    std::size_t foreign_every = 25;
    // Unsigned DTEs laid aside in ERRORS/ERROR_SIGNATURE of each month folder, with their PDFs.
    std::size_t unsigned_errors_per_month = 0;
    std::uint64_t seed = 1;
};

// One generated DTE file.
struct GeneratedDte {
    std::string account;                                  // address
    Period mail_period = *Period::from_numbers(2000, 1);  // its month folder
    std::string code;                                     // generation code
    std::string tipo_dte;
    std::string fec_emi;
    std::filesystem::path json_path;
    std::filesystem::path pdf_path;  // empty without PDF
    bool belongs = true;             // names one of the business's numbers
    bool in_errors = false;          // laid aside under ERRORS/ERROR_SIGNATURE
    std::string expected_category;   // category name, empty when it does not belong
};

struct DownloadTree {
    std::map<std::string, std::string> account_folders;  // address -> folder name
    std::vector<GeneratedDte> files;
};

// Writes a download tree as the mail download leaves it: account folder
// (address or EncryptedHex), year and month folders, <code>.json holding the
// normalised DTE with _merovan.email_metadata and <code>.pdf, both enciphered
// unless plain. Schema-valid DTEs of eight types built from the fixtures.
DownloadTree generate_download_tree(const DownloadTreePlan& plan, const SecurityModel& security);

}  // namespace merovan::test
