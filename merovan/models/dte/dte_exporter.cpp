/*
 * Copies DTEs out of the program's storage as plain JSON files, with their deciphered PDFs where
 * there are any, or writes table rows as an Excel file. extract_dtes picks a folder and a PDF
 * period for each DTE and passes them to one lambda, which writes the files and records their
 * paths in a shared list. Those writes are deferred and flushed together at the end. Inside the
 * lambda a failure is an exception, which extract_dtes turns into a failed Status.
 */
#include "merovan/models/dte/dte_exporter.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "merovan/models/dte/dte_excel_utils.h"
#include "merovan/models/dte/dte_pdf_store.h"
#include "merovan/models/dte/dte_record.h"
#include "merovan/utils/base/generation_code.h"
#include "merovan/utils/platform/atomic_file.h"

namespace merovan {

namespace {

namespace fs = std::filesystem;

constexpr auto member_text = &DteRecord::member_text;
constexpr auto generation_code_of = &DteRecord::generation_code_of;

}  // namespace

DteExporter::DteExporter(const SecurityModel& security, fs::path dtes_folder, std::optional<Period> period)
    : security_(security), dtes_folder_(std::move(dtes_folder)), period_(std::move(period))
{
}

namespace {

// The text of a plain copy: the DTE without `_merovan`, indented by four, UTF-8 kept.
std::string plain_copy_text(const Json& dte)
{
    // clean_internal_fields edits its argument in place, so it gets a copy and the caller's DTE
    // keeps its internal data.
    Json copy = dte;
    DteRecord::clean_internal_fields(copy);
    return JsonUtils::dump_indented(copy, 4);
}

}  // namespace

Status DteExporter::save_json(const fs::path& save_path, const Json& dte) const
{
    std::string error;
    if (!AtomicFile::write(save_path, plain_copy_text(dte), &error))
        return Status::failure(std::string(EXPORT_FAILED), "Cannot write the JSON file: " + error);
    return Status::success();
}

// Stops at the first DTE that fails and leaves the files written so far in place, so a failed
// export can be partial. An empty category exports JSON only.
Status DteExporter::extract_dtes(const std::vector<Json>& dtes, const fs::path& destination,
                                             std::string_view period_kind, std::string_view category,
                                             bool sub_folders) const
{
    // An existing folder is no error for this overload, so exporting twice to the same destination
    // passes this step.
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return Status::failure(std::string(EXPORT_FAILED), "Cannot create the folder " + destination.string() + ": " + ec.message());
    std::vector<fs::path> written;
    auto export_one = [&](const Json& dte, const fs::path& folder, const std::optional<Period>& pdf_period) {
        const std::string raw_code = generation_code_of(dte);
        // File names come from the parsed code, not from the DTE's raw text, so text that does not
        // parse never becomes part of a path.
        const auto code = GenerationCode::parse(raw_code);
        if (!code)
            throw std::runtime_error("Invalid generation code: " + raw_code);
        // With sub-folders a year export gives "03/JSON/<code>.json" and "03/PDF/<code>.pdf";
        // without them both files lie side by side in "03".
        const fs::path json_folder = sub_folders ? folder / "JSON" : folder;
        const fs::path pdf_folder = sub_folders ? folder / "PDF" : folder;
        fs::create_directories(json_folder);
        const fs::path json_file = json_folder / (code->to_string() + ".json");
        std::string error;
        if (!AtomicFile::write(json_file, plain_copy_text(dte), &error, AtomicFile::Durability::Deferred))
            throw std::runtime_error("Cannot write " + json_file.string() + ": " + error);
        written.push_back(json_file);
        // Without a period and a category the stored PDF cannot be located; the JSON copy alone
        // then counts as a complete export.
        if (!pdf_period || category.empty())
            return;
        const auto stored = DtePdfStore::pdf_path(dtes_folder_, *pdf_period, category, code->to_string());
        // A DTE without a stored PDF is normal and is not reported.
        if (!stored || !fs::is_regular_file(*stored))
            return;
        const auto blob = AtomicFile::read(*stored, &error);
        // Two levels of outcome: a failed Result carries its own message, while a Result holding
        // nullopt means there are no plain bytes. A blob that could not be read is mapped to the
        // second case.
        const Result<std::optional<Bytes>> plain =
            blob ? security_.decrypt_file(ByteView(*blob)) : Result<std::optional<Bytes>>(std::nullopt);
        if (!plain)
            throw std::runtime_error(plain.message());
        if (!*plain)
            throw std::runtime_error("The stored PDF " + stored->filename().string() + " does not decipher");
        // Created only now, so an export in which no DTE has a PDF leaves no empty "PDF" folder.
        fs::create_directories(pdf_folder);
        const fs::path pdf_file = pdf_folder / (code->to_string() + ".pdf");
        // The first star opens the Result, the second the optional; both were checked above.
        if (!AtomicFile::write(pdf_file, **plain, &error, AtomicFile::Durability::Deferred))
            throw std::runtime_error("Cannot write " + pdf_file.string() + ": " + error);
        written.push_back(pdf_file);
    };
    try {
        if (period_kind == "year") {
            // Each DTE goes to the folder of its issue month; its PDF is found
            // under the period it is filed in.
            for (const Json& dte : dtes) {
                const std::string date = member_text(JsonUtils::find(dte, "identificacion"), "fecEmi").value_or("");
                // Takes the month out of a year-first date: "2024-03-15" gives "03". A missing or
                // shorter date goes to the folder "00".
                std::string month = date.size() >= 7 ? date.substr(5, 2) : "00";
                // Keeps other characters out of the folder name: "2024-3-15" is long enough but
                // yields "3-", which becomes "00".
                if (!std::all_of(month.begin(), month.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    month = "00";
                const Json* internal = JsonUtils::find(dte, DteRecord::INTERNAL_KEY);
                const auto filed =
                    Period::parse(internal ? JsonUtils::get_string(*internal, "current_period") : std::string());
                export_one(dte, destination / month, filed);
            }
        } else {
            // All DTEs share one folder here, and their PDFs are looked up under the period given
            // to the constructor.
            for (const Json& dte : dtes)
                export_one(dte, destination, period_);
        }
    } catch (const std::exception& ex) {
        // Best effort for what was written before the failure, which is what
        // the caller is told; a flush failing too would add nothing to it.
        (void)AtomicFile::sync_paths(written);
        return Status::failure(std::string(EXPORT_FAILED), ex.what());
    }
    std::string error;
    // The deferred writes are complete only after this flush, so its failure fails the export even
    // though each file was written.
    if (!AtomicFile::sync_paths(written, &error))
        return Status::failure(std::string(EXPORT_FAILED), error);
    return Status::success();
}

Status DteExporter::extract_dtes_as_excel(
    const std::vector<std::vector<DteTableValue>>& rows,
    const std::vector<std::pair<std::string, std::string>>& header_map, const fs::path& file_path,
    std::optional<std::string> table)
{
    // An absent table is passed on as empty text. The error text is already worded for the caller
    // and goes into the Status unchanged.
    auto [ok, message] = DteExcelUtils::write_dte_table(rows, header_map, file_path, table.value_or(""));
    if (!ok)
        return Status::failure(std::string(EXPORT_FAILED), std::move(message));
    return Status::success({}, std::move(message));
}

}  // namespace merovan
