#include "merovan/models/accounts/store_problem.h"

#include <QLoggingCategory>
#include <QString>

#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/text_format_utils.h"

Q_LOGGING_CATEGORY(lcStoreProblem, "account_store")

namespace merovan {

namespace {

// The catalogue's text; without one (no catalogue, a missing key) the
// English text, so the answer still names the file.
std::string lookup(const TextLookup& text, std::string_view key, std::string_view fallback)
{
    std::string found = text ? text(key) : std::string();
    return found.empty() || found == key ? std::string(fallback) : found;
}

}  // namespace

EnhancedDocumentStore StoreProblem::open(const ModelContext& context, std::string_view file_name,
                                         std::optional<std::string>& folder_error)
{
    const std::filesystem::path path = context.data_folder / file_name;
    folder_error = context.make_data_folder();
    if (folder_error) {
        qCCritical(lcStoreProblem).noquote() << "The store" << QString::fromStdString(std::string(file_name))
                                             << "cannot be opened:" << QString::fromStdString(*folder_error);
        return EnhancedDocumentStore(path, EnhancedDocumentStore::Unavailable{}, *folder_error);
    }
    return EnhancedDocumentStore(path);
}

std::optional<std::string> StoreProblem::unusable(const TextLookup& text, const EnhancedDocumentStore& store,
                                                  const std::optional<std::string>& folder_error)
{
    if (folder_error)
        return no_folder(text, store.path().parent_path());
    if (!store.is_open())
        return unreadable(text, store.path());
    return std::nullopt;
}

std::optional<std::string> StoreProblem::message(const TextLookup& text, const EnhancedDocumentStore& store,
                                                 const Status& status,
                                                 const std::optional<std::string>& folder_error)
{
    if (auto problem = unusable(text, store, folder_error))
        return problem;
    if (is_store_unreadable(status))
        return unreadable(text, store.path());
    return std::nullopt;
}

std::string StoreProblem::unreadable(const TextLookup& text, const std::filesystem::path& file)
{
    return TextFormatUtils::format(lookup(text, "error_store_unreadable",
                                          "The data store {file} cannot be read: the file is damaged or cannot be "
                                          "opened. Nothing was changed."), {{"file", file.string()}});
}

std::string StoreProblem::damaged(const TextLookup& text, const std::filesystem::path& file, std::string_view member)
{
    qCCritical(lcStoreProblem).noquote() << "A stored value cannot be deciphered: file"
                                         << PathUtils::to_qstring(file) << "member"
                                         << QString::fromStdString(std::string(member));
    return damaged_text(text, file, member);
}

std::string StoreProblem::damaged_text(const TextLookup& text, const std::filesystem::path& file,
                                       std::string_view member)
{
    return TextFormatUtils::format(lookup(text, "error_store_damaged_data",
                                          "The data stored in {file} is damaged ({member}) and cannot be deciphered."),
                                   {{"file", file.string()}, {"member", std::string(member)}});
}

std::string StoreProblem::malformed(const TextLookup& text, const std::filesystem::path& file,
                                    std::string_view record)
{
    qCCritical(lcStoreProblem).noquote() << "A stored record is not of its form: file" << PathUtils::to_qstring(file)
                                         << "record" << QString::fromStdString(std::string(record));
    return TextFormatUtils::format(lookup(text, "error_store_damaged_record",
                                          "The record {record} stored in {file} is damaged: it does not have the "
                                          "expected form. Nothing was changed."),
                                   {{"file", file.string()}, {"record", std::string(record)}});
}

std::string StoreProblem::no_folder(const TextLookup& text, const std::filesystem::path& folder)
{
    return TextFormatUtils::format(lookup(text, "error_data_folder_unavailable",
                                          "The data folder {folder} cannot be created. Nothing was saved."), {{"folder", folder.string()}});
}

}  // namespace merovan
