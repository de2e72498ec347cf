#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/generation_code.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"

namespace merovan {

class SecurityModel;

// The layout of the download folder, which the mail download fills and the
// synchronisation reads back:
//   <download location>/<account folder>/<YYYY>/<MM>/<generation code>.json|.pdf
//   <download location>/<account folder>/<YYYY>/<MM>/ERRORS/<result code>/<stored name>.json|.pdf
// The account folder is named by the address for plain downloads, else by the
// EncryptedHex of the address; every file is an EncryptedBlob unless
// downloads are plain. Year and month are those of the e-mail's date.
class DownloadFolderModel {
public:
    static constexpr std::string_view ERRORS_FOLDER = "ERRORS";

    // Those that decipher names fail as the encryption service does (no key).

    // The name of a new account folder: the address, or a fresh EncryptedHex
    // of it (empty when the cipher fails).
    static Result<std::string> account_folder_name(std::string_view address, bool plain, const SecurityModel& security);

    // The account folder path for an account listed under `account_key` (the
    // address for plain downloads, else an EncryptedHex of it): an existing
    // folder of the same address is reused through `existing_folders`
    // (address to folder name, see get_emails_dict), since each encryption
    // gives another text.
    static Result<QString> set_email_folder(const std::string& address, const std::string& account_key,
                                            const QString& download_location,
                                            const std::map<std::string, std::string>& existing_folders,
                                            const SecurityModel& security);

    // Address to account folder name of the folders in the download location.
    // Plain downloads take the names holding "@" as they are; otherwise names
    // without "@" are deciphered from hexadecimal and those that do not
    // decipher are skipped.
    static Result<std::map<std::string, std::string>> get_emails_dict(const SecurityModel& security,
                                                                      const QString& download_location, bool plain);

    static QString month_folder(const QString& account_folder, const Period& period);
    // "ERRORS/<code>" of a month folder; nothing for a text that is not a
    // plain upper-case result code (it must never steer the path).
    static std::optional<QString> error_folder(const QString& month_folder, std::string_view result_code);

    static std::string json_file_name(const GenerationCode& code) { return code.to_string() + ".json"; }
    static std::string pdf_file_name(const GenerationCode& code) { return code.to_string() + ".pdf"; }
    // A refused attachment keeps its stored name, with ".JSON" turned to ".json".
    static std::string error_file_name(std::string_view stored_name);

    // The text of an accepted DTE file: one line of UTF-8 JSON with a blank
    // after each comma and colon.
    static std::string serialize_dte(const Json& dte) { return JsonUtils::dump(dte, JsonUtils::Form::Spaced); }
};

}  // namespace merovan
