#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/platform/atomic_file.h"

namespace merovan {

class DteClassifier;

// folder path -> names of the PDF files in it, in lower case.
using PdfNamesByFolder = std::unordered_map<std::string, std::unordered_set<std::string>>;

// The enciphered PDFs of one business and period:
// DTES/<year>/<month>/<CATEGORY>/<code>.pdf. The classifier is that of the
// owner, which outlives it.
class DtePdfStore {
public:
    // Failure codes.
    static constexpr std::string_view PDF_MISSING = "PDF_MISSING";  // a move found no PDF to move
    static constexpr std::string_view PDF_MOVE_FAILED = "PDF_MOVE_FAILED";
    static constexpr std::string_view PDF_NOT_DELETED = "PDF_NOT_DELETED";
    static constexpr std::string_view PDF_COPY_FAILED = "PDF_COPY_FAILED";

    DtePdfStore(const SecurityModel& security, std::filesystem::path dtes_folder, std::optional<Period> period,
                const DteClassifier& classifier);

    // DTES/<year>/<month>/<CATEGORY>/<code>.pdf of this period; nothing for invalid values.
    std::optional<std::filesystem::path> pdf_path(std::string_view category, std::string_view generation_code) const;
    static std::optional<std::filesystem::path> pdf_path(const std::filesystem::path& dtes_folder, const Period& period,
                                                         std::string_view category, std::string_view generation_code);
    std::optional<std::filesystem::path> save_encrypted_pdf(
        const std::filesystem::path& source_folder, std::string_view category, const std::string& generation_code,
        std::optional<std::string> file_name = std::nullopt,
        AtomicFile::Durability durability = AtomicFile::Durability::Sync) const;
    [[nodiscard]] static bool store_encrypted_pdf(const SecurityModel& security, const std::filesystem::path& source_folder,
                                    const std::string& file_name, const std::filesystem::path& destination,
                                    AtomicFile::Durability durability);
    std::optional<std::filesystem::path> set_pdf(const std::filesystem::path& pdf_path, const Json& dte,
                                                 const std::string& generation_code) const;
    std::optional<std::filesystem::path> set_pdf_filename_json_directory(
        const std::filesystem::path& json_path, std::string_view category, const PdfNamesByFolder& pdf_names,
        const std::string& generation_code, std::optional<std::filesystem::path> pdf_folder = std::nullopt) const;
    std::optional<std::filesystem::path> get_pdf_category(const Json* dte, const std::string& generation_code,
                                                          std::optional<std::string> category = std::nullopt) const;
    Status move_pdf(std::string_view table, const std::string& generation_code,
                           const std::pair<std::string, std::string>& destination) const;
    Status delete_pdf(const Json& dte, const std::string& generation_code,
                           std::optional<std::string> category = std::nullopt) const;
    Status decrypt_and_save_pdf(const std::filesystem::path& save_path,
                                     const std::filesystem::path& stored_pdf) const;

private:
    const SecurityModel& security_;
    std::filesystem::path dtes_folder_;
    std::optional<Period> period_;
    const DteClassifier& classifier_;
};

}  // namespace merovan
