#include "merovan/models/dte/dte_pdf_store.h"

#include <QLoggingCategory>

#include <system_error>

#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_classifier.h"
#include "merovan/utils/base/generation_code.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_model")

namespace fs = std::filesystem;

constexpr auto q = &QtTextUtils::from_utf8;

// Lower case beyond ASCII too, as the import lowers the PDF names it lists.
std::string lower(std::string_view s)
{
    return q(s).toLower().toStdString();
}

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}
}  // namespace

DtePdfStore::DtePdfStore(const SecurityModel& security, fs::path dtes_folder, std::optional<Period> period,
                         const DteClassifier& classifier)
    : security_(security), dtes_folder_(std::move(dtes_folder)), period_(std::move(period)), classifier_(classifier)
{
}

std::optional<fs::path> DtePdfStore::pdf_path(const fs::path& dtes_folder, const Period& period,
                                                     std::string_view category, std::string_view generation_code)
{
    const auto name = DteCategory::category_name(category);
    const auto code = GenerationCode::parse(generation_code);
    if (!name || !code)
        return std::nullopt;
    return dtes_folder / period.year() / period.month() / std::string(*name) / (code->to_string() + ".pdf");
}

std::optional<fs::path> DtePdfStore::pdf_path(std::string_view category, std::string_view generation_code) const
{
    if (!period_)
        return std::nullopt;
    return pdf_path(dtes_folder_, *period_, category, generation_code);
}

std::optional<fs::path> DtePdfStore::save_encrypted_pdf(const fs::path& source_folder, std::string_view category,
                                                               const std::string& generation_code,
                                                               std::optional<std::string> file_name,
                                                               AtomicFile::Durability durability) const
{
    const auto destination = pdf_path(category, generation_code);
    if (!destination) {
        qCWarning(lc) << "No PDF stored for an invalid category or generation code";
        return std::nullopt;
    }
    const std::string name = file_name ? *file_name : generation_code + ".pdf";
    if (!store_encrypted_pdf(security_, source_folder, name, *destination, durability))
        return std::nullopt;
    return destination;
}

bool DtePdfStore::store_encrypted_pdf(const SecurityModel& security, const fs::path& source_folder,
                                             const std::string& file_name, const fs::path& destination,
                                             AtomicFile::Durability durability)
{
    if (!is_plain_file_name(file_name)) {
        qCWarning(lc) << "No PDF stored for a file name that is not a plain name";
        return false;
    }
    const fs::path source = source_folder / file_name;
    std::string error;
    const auto bytes = AtomicFile::read(source, &error);
    if (!bytes || bytes->empty()) {
        qCWarning(lc) << "The PDF" << PathUtils::to_qstring(source.filename()) << "cannot be read or is empty";
        return false;
    }
    // A group's writer makes each folder once for the whole group.
    if (durability != AtomicFile::Durability::Grouped) {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
    }
    // A PDF already enciphered with the key is stored as it is.
    auto sealed = [&]() -> Result<std::optional<EncryptedBlob>> {
        const Result<bool> enciphered = security.is_encrypted(ByteView(*bytes));
        if (!enciphered)
            return enciphered.status();
        if (*enciphered)
            return std::optional<EncryptedBlob>(*bytes);
        return security.encrypt_file(ByteView(*bytes));
    };
    const Result<std::optional<EncryptedBlob>> blob = sealed();
    if (!blob) {
        qCCritical(lc) << "Cannot store the PDF" << PathUtils::to_qstring(destination.filename()) << ":"
                       << blob.message().c_str();
        return false;
    }
    if (!*blob || !AtomicFile::write(destination, **blob, &error, durability)) {
        qCCritical(lc) << "Cannot store the PDF" << PathUtils::to_qstring(destination.filename()) << ":" << q(error);
        return false;
    }
    return true;
}

std::optional<fs::path> DtePdfStore::set_pdf(const fs::path& pdf_path, const Json& dte,
                                                    const std::string& generation_code) const
{
    const auto category = classifier_.classify(dte);
    if (!category || !DteCategory::find(*category)) {
        qCWarning(lc) << "PDF dont have a category";
        return std::nullopt;
    }
    return save_encrypted_pdf(pdf_path.parent_path(), *category, generation_code, pdf_path.filename().string());
}

std::optional<fs::path> DtePdfStore::set_pdf_filename_json_directory(const fs::path& json_path,
                                                                            std::string_view category,
                                                                            const PdfNamesByFolder& pdf_names,
                                                                            const std::string& generation_code,
                                                                            std::optional<fs::path> pdf_folder) const
{
    std::string name = json_path.filename().string();
    if (name.size() >= 5 && lower(name.substr(name.size() - 5)) == ".json")
        name = name.substr(0, name.size() - 5);
    const std::string pdf_name = lower(name + ".pdf");

    auto find_folder = [&](const fs::path& folder) -> const std::unordered_set<std::string>* {
        const std::string wanted = lower(folder.string());
        for (const auto& [path, names] : pdf_names)
            if (lower(path) == wanted)
                return &names;
        return nullptr;
    };
    fs::path folder = json_path.parent_path();
    const std::unordered_set<std::string>* names = nullptr;
    if (pdf_folder)
        if ((names = find_folder(*pdf_folder)))
            folder = *pdf_folder;
    if (!names)
        names = find_folder(folder);
    if (!names || !names->count(pdf_name))
        return std::nullopt;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (lower(file) == pdf_name)
            return save_encrypted_pdf(folder, category, generation_code, file);
    }
    return std::nullopt;
}

std::optional<fs::path> DtePdfStore::get_pdf_category(const Json* dte, const std::string& generation_code,
                                                             std::optional<std::string> category) const
{
    if (!category) {
        if (!dte)
            return std::nullopt;
        category = classifier_.classify(*dte);
        if (!category)
            return std::nullopt;
    }
    const auto path = pdf_path(*category, generation_code);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec))
        return std::nullopt;
    return path;
}

Status DtePdfStore::move_pdf(std::string_view table, const std::string& generation_code,
                                           const std::pair<std::string, std::string>& destination) const
{
    const auto source = pdf_path(table, generation_code);
    const auto dest_period = Period::from_year_month(destination.first, destination.second);
    if (!source || !dest_period)
        return Status::failure(std::string(PDF_MOVE_FAILED), "Invalid category, generation code or destination period");
    std::error_code ec;
    if (!fs::is_regular_file(*source, ec))
        return Status::failure(std::string(PDF_MISSING), "The PDF file does not exist in the current period");
    const auto target = pdf_path(dtes_folder_, *dest_period, table, generation_code);
    fs::create_directories(target->parent_path(), ec);
    if (ec)
        return Status::failure(std::string(PDF_MOVE_FAILED), "Cannot create the PDF folder: " + ec.message());
    fs::rename(*source, *target, ec);
    if (ec)
        return Status::failure(std::string(PDF_MOVE_FAILED), "Cannot move the PDF file: " + ec.message());
    return Status::success({}, "The PDF file was moved successfully");
}

Status DtePdfStore::delete_pdf(const Json& dte, const std::string& generation_code,
                                           std::optional<std::string> category) const
{
    const auto path = get_pdf_category(&dte, generation_code, std::move(category));
    std::error_code ec;
    if (path && fs::remove(*path, ec))
        return Status::success({}, "The pdf was deleted");
    return Status::failure(std::string(PDF_NOT_DELETED), "The pdf was not deleted");
}

Status DtePdfStore::decrypt_and_save_pdf(const fs::path& save_path, const fs::path& stored_pdf) const
{
    std::string error;
    const auto blob = AtomicFile::read(stored_pdf, &error);
    if (!blob)
        return Status::failure(std::string(PDF_COPY_FAILED), "Cannot read the stored PDF: " + error);
    const Result<std::optional<Bytes>> plain = security_.decrypt_file(ByteView(*blob));
    if (!plain)
        return Status::failure(std::string(PDF_COPY_FAILED), "The stored PDF does not decipher: " + plain.message());
    if (!*plain)
        return Status::failure(std::string(PDF_COPY_FAILED), "The stored PDF does not decipher");
    if (!AtomicFile::write(save_path, **plain, &error))
        return Status::failure(std::string(PDF_COPY_FAILED), "Cannot write the PDF: " + error);
    return Status::success();
}

}  // namespace merovan
