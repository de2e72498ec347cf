/*
 * Works out which folder on disk belongs to a mail account and builds the paths beneath it. The
 * map from get_emails_dict is meant to be passed to set_email_folder, whose result then serves
 * month_folder and, for refused documents, error_folder. These steps compute paths and create no
 * folder.
 */
#include "merovan/models/dte/download_folder_model.h"

#include <QDir>

#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

Result<std::string> DownloadFolderModel::account_folder_name(std::string_view address, bool plain,
                                                             const SecurityModel& security)
{
    if (plain)
        return std::string(address);
    // Two levels of failure: the outer status is passed on, while a missing blob inside a success
    // becomes an empty name.
    const Result<std::optional<EncryptedBlob>> blob = security.encrypt_field(PlainValue::text(address), return_bytes);
    if (!blob)
        return blob.status();
    return *blob ? SecurityModel::to_hex(**blob) : std::string();
}

Result<QString> DownloadFolderModel::set_email_folder(const std::string& address, const std::string& account_key,
                                                      const QString& download_location,
                                                      const std::map<std::string, std::string>& existing_folders,
                                                      const SecurityModel& security)
{
    const QDir location(download_location);
    // A key equal to the address means a plain download, so nothing is deciphered.
    if (account_key == address)
        return location.filePath(QString::fromStdString(address));
    const Result<std::optional<std::string>> deciphered = security.decrypt_hex_field(account_key);
    if (!deciphered)
        return deciphered.status();
    if (*deciphered) {
        if (auto it = existing_folders.find(**deciphered); it != existing_folders.end())
            return location.filePath(QString::fromStdString(it->second));
    }
    return location.filePath(QString::fromStdString(account_key));
}

Result<std::map<std::string, std::string>> DownloadFolderModel::get_emails_dict(const SecurityModel& security,
                                                                                const QString& download_location,
                                                                                bool plain)
{
    std::map<std::string, std::string> folders;
    if (download_location.isEmpty())
        return folders;
    for (const QString& name : UtilsModel::list_valid_dirs(download_location)) {
        const bool has_at = name.contains(QLatin1Char('@'));
        const std::string folder = name.toStdString();
        if (plain) {
            if (has_at)
                folders[folder] = folder;
        } else if (!has_at) {
            // A failed status ends the whole scan, whereas a name that merely yields no address is
            // passed over.
            Result<std::optional<std::string>> address = security.decrypt_hex_field(folder);
            if (!address)
                return address.status();
            // If two folders decipher to the same address, the one listed later wins.
            if (*address)
                folders[**address] = folder;
        }
    }
    return folders;
}

QString DownloadFolderModel::month_folder(const QString& account_folder, const Period& period)
{
    // The slash inside the text adds two levels at once, year and then month.
    return QDir(account_folder).filePath(QString::fromStdString(period.year() + "/" + period.month()));
}

std::optional<QString> DownloadFolderModel::error_folder(const QString& month_folder, std::string_view result_code)
{
    if (result_code.empty())
        return std::nullopt;
    // Only A to Z and "_" pass, so "../X" is refused at its first dot and the Latin-1 conversion
    // below loses nothing.
    for (char c : result_code)
        if (!((c >= 'A' && c <= 'Z') || c == '_'))
            return std::nullopt;
    return QDir(month_folder)
        .filePath(QString::fromLatin1(ERRORS_FOLDER.data(), qsizetype(ERRORS_FOLDER.size())) + QLatin1Char('/') +
                  QString::fromLatin1(result_code.data(), qsizetype(result_code.size())));
}

std::string DownloadFolderModel::error_file_name(std::string_view stored_name)
{
    std::string name(stored_name);
    // The match is case-sensitive: "A.JSON" becomes "A.json", but "A.Json" stays as it is.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".JSON") == 0)
        name.replace(name.size() - 5, 5, ".json");
    return name;
}

}  // namespace merovan
