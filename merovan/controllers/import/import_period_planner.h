#pragma once

#include <QDate>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/context/model_context.h"
#include "merovan/models/dte/download_tree_selection.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// The period options of a download or synchronisation window, in the order offered.
enum class PeriodOption { current_month, previous_month, last_3_months, custom_period };

// A date range whose ends come together or not at all.
struct PeriodRange {
    std::optional<QDate> start;
    std::optional<QDate> end;
    bool empty() const { return !start || !end; }
    friend bool operator==(const PeriodRange&, const PeriodRange&) = default;
};

// Which months each mail account of an import window downloads or
// synchronises: the account folders of the download folder (the map from
// addresses to folder names), the download and synchronisation histories
// that decide the offered options and the default dates, each account's
// range for a period option, and the folders a synchronisation takes.
// Widget-free: the window asks it on the UI thread, the jobs on their worker.
class ImportPeriodPlanner {
public:
    static constexpr std::array<std::string_view, 4> OPTION_KEYS = {"current_month", "previous_month",
                                                                    "last_3_months", "custom_period"};
    static std::string_view option_key(PeriodOption option) { return OPTION_KEYS[static_cast<int>(option)]; }

    // emails_data: the window's accounts (stored key -> MailAccountRecord), in order.
    ImportPeriodPlanner(ModelContext context, QString download_location, Json emails_data, bool plain_downloads);

    const QString& download_location() const { return download_location_; }
    const Json& emails_data() const { return emails_data_; }
    // Today at midnight, by the context's clock, in local time.
    QDate today() const;

    // Those that decipher folder names or keys fail as the encryption
    // service does (no key); the window's queries below read such a failure
    // as no folders (logged), the jobs end with it.

    // Address -> account folder name of the folders in the download folder.
    Result<std::map<std::string, std::string>> get_emails_dict() const;
    // The address of an account record (its `email`, else the deciphered key;
    // empty when that does not decipher).
    Result<std::string> account_address(const std::string& stored_key, const Json& account) const;
    // The account's folder name: its `email` looked up in the map, else,
    // when the stored key is no address, the address deciphered from the key.
    Result<std::optional<std::string>> account_folder(const std::string& stored_key, const Json& account,
                                                      const std::map<std::string, std::string>& folders) const;
    QString folder_path(const std::string& folder_name) const;

    // The first day of the greatest month of the greatest year folder (1
    // January when that year has no month folder); nothing without a year folder.
    static std::optional<QDate> latest_month_start(const QString& account_folder);
    // First day of the earliest month folder to the last day of the latest
    // (today when the latest is the current month); nothing without months.
    static std::optional<std::pair<QDate, QDate>> exact_range(const QString& account_folder, const QDate& today);
    // The earliest start and the latest end over the folders that have a range.
    std::optional<std::pair<QDate, QDate>> exact_range_for_dirs(const std::vector<std::string>& folder_names) const;

    // One account's range: the selected dates for a custom period, nothing
    // for the current month (the client or the store chooses), else the
    // previous month or the last three months before the latest downloaded
    // month, kept within the last year.
    static PeriodRange resolve_account_range(PeriodOption option, const PeriodRange& selected,
                                             const std::optional<QDate>& latest_month_start, const QDate& today);
    PeriodRange resolve_account_range(PeriodOption option, const PeriodRange& selected,
                                      const QString& account_folder) const;

    // The folders a synchronisation takes, (folder name, address) in the
    // window's account order: only the selection's account for "selected".
    Result<std::vector<std::pair<std::string, std::string>>> build_sync_emails_dir(
        std::string_view target, const std::optional<DownloadTreeSelection>& selection) const;

    // The deciphered synchronisation history ("_default" of "emails.json"); empty when unreadable.
    Json get_sync_history_table() const;
    static bool has_sync_history_for_email_dir(const Json& history, const std::string& folder_name);
    bool has_any_download_history() const;
    bool has_any_synchronization_history() const;
    bool is_first_sync_for_email_dirs(const std::vector<std::string>& folder_names) const;

    // The period filter of a new window: the options offered, the one chosen
    // and the default dates.
    struct FilterDefaults {
        std::vector<PeriodOption> options;
        PeriodOption chosen = PeriodOption::custom_period;
        QDate start;
        QDate end;
    };
    FilterDefaults filter_defaults(bool synchronizer) const;

    // At the start of a synchronisation: the exact range of its folders when
    // it must run as a custom range (a "resync", or a first synchronisation of
    // every folder); nothing otherwise.
    std::optional<std::pair<QDate, QDate>> forced_custom_range(
        std::string_view target, const std::optional<DownloadTreeSelection>& selection) const;

private:
    // build_sync_emails_dir's folder names, none when they cannot be read (logged).
    std::vector<std::string> sync_folder_names(std::string_view target,
                                               const std::optional<DownloadTreeSelection>& selection) const;

    ModelContext context_;
    QString download_location_;
    Json emails_data_;
    bool plain_;
};

}  // namespace merovan
