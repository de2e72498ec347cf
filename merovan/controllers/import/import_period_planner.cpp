#include "merovan/controllers/import/import_period_planner.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "ImportPeriodPlanner")

QDate first_of_month(const QDate& date)
{
    return QDate(date.year(), date.month(), 1);
}

QDate last_of_month(const QDate& date)
{
    return QDate(date.year(), date.month(), date.daysInMonth());
}

std::vector<int> numbers(const QStringList& names)
{
    std::vector<int> out;
    for (const QString& name : names)
        out.push_back(name.toInt());
    return out;
}

}  // namespace

ImportPeriodPlanner::ImportPeriodPlanner(ModelContext context, QString download_location, Json emails_data,
                                         bool plain_downloads)
    : context_(std::move(context)),
      download_location_(std::move(download_location)),
      emails_data_(emails_data.is_object() ? std::move(emails_data) : Json::object()),
      plain_(plain_downloads)
{
}

QDate ImportPeriodPlanner::today() const
{
    const auto now = (context_.clock ? context_.clock : &Clock::system())->now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

Result<std::map<std::string, std::string>> ImportPeriodPlanner::get_emails_dict() const
{
    if (download_location_.isEmpty())
        return std::map<std::string, std::string>();
    const SecurityModel security(context_.keys());
    return DownloadFolderModel::get_emails_dict(security, download_location_, plain_);
}

Result<std::string> ImportPeriodPlanner::account_address(const std::string& stored_key, const Json& account) const
{
    const std::string email = JsonUtils::get_string(account, "email");
    if (!email.empty())
        return email;
    if (stored_key.find('@') != std::string::npos)
        return stored_key;
    const SecurityModel security(context_.keys());
    Result<std::optional<std::string>> address = security.decrypt_hex_field(stored_key);
    if (!address)
        return address.status();
    return std::move(*address).value_or(std::string());
}

Result<std::optional<std::string>> ImportPeriodPlanner::account_folder(
    const std::string& stored_key, const Json& account, const std::map<std::string, std::string>& folders) const
{
    const std::string email = JsonUtils::get_string(account, "email");
    if (auto it = folders.find(email); !email.empty() && it != folders.end())
        return std::optional<std::string>(it->second);
    if (stored_key.find('@') != std::string::npos)
        return std::optional<std::string>();
    const SecurityModel security(context_.keys());
    const Result<std::optional<std::string>> address = security.decrypt_hex_field(stored_key);
    if (!address || !*address)
        return address;
    if (auto it = folders.find(**address); it != folders.end())
        return std::optional<std::string>(it->second);
    return std::optional<std::string>();
}

QString ImportPeriodPlanner::folder_path(const std::string& folder_name) const
{
    return QDir(download_location_).filePath(QString::fromStdString(folder_name));
}

std::optional<QDate> ImportPeriodPlanner::latest_month_start(const QString& account_folder)
{
    if (!QDir(account_folder).exists())
        return std::nullopt;
    const std::vector<int> years = numbers(UtilsModel::list_year_dirs(account_folder));
    if (years.empty())
        return std::nullopt;
    const int year = *std::max_element(years.begin(), years.end());
    const std::vector<int> months =
        numbers(UtilsModel::list_month_dirs(QDir(account_folder).filePath(QString::number(year))));
    if (months.empty())
        return QDate(year, 1, 1);
    return QDate(year, *std::max_element(months.begin(), months.end()), 1);
}

std::optional<std::pair<QDate, QDate>> ImportPeriodPlanner::exact_range(const QString& account_folder,
                                                                       const QDate& today)
{
    std::optional<QDate> earliest, latest;
    for (const QString& year : UtilsModel::list_year_dirs(account_folder)) {
        for (const QString& month : UtilsModel::list_month_dirs(QDir(account_folder).filePath(year))) {
            const QDate start(year.toInt(), month.toInt(), 1);
            if (!start.isValid())
                continue;
            if (!earliest || start < *earliest)
                earliest = start;
            if (!latest || start > *latest)
                latest = start;
        }
    }
    if (!earliest)
        return std::nullopt;
    const bool current = latest->year() == today.year() && latest->month() == today.month();
    return std::make_pair(*earliest, current ? today : last_of_month(*latest));
}

std::optional<std::pair<QDate, QDate>> ImportPeriodPlanner::exact_range_for_dirs(
    const std::vector<std::string>& folder_names) const
{
    std::optional<std::pair<QDate, QDate>> out;
    const QDate now = today();
    for (const std::string& name : folder_names) {
        const auto range = exact_range(folder_path(name), now);
        if (!range)
            continue;
        if (!out)
            out = range;
        else
            out = std::make_pair(std::min(out->first, range->first), std::max(out->second, range->second));
    }
    return out;
}

PeriodRange ImportPeriodPlanner::resolve_account_range(PeriodOption option, const PeriodRange& selected,
                                                       const std::optional<QDate>& latest, const QDate& today)
{
    switch (option) {
    case PeriodOption::custom_period:
        return selected;
    case PeriodOption::current_month:
        return {};
    case PeriodOption::previous_month:
    case PeriodOption::last_3_months:
        break;
    }
    if (!latest)
        return {};
    QDate start, end;
    if (option == PeriodOption::previous_month) {
        start = first_of_month(latest->addMonths(-1));
        end = latest->addDays(-1);
    } else {
        start = first_of_month(latest->addMonths(-2));
        end = last_of_month(*latest);
    }
    const QDate year_ago = today.addYears(-1);
    start = std::max(start, year_ago);
    end = std::min(end, today);
    if (start > end)
        return {};
    return {start, end};
}

PeriodRange ImportPeriodPlanner::resolve_account_range(PeriodOption option, const PeriodRange& selected,
                                                       const QString& account_folder) const
{
    const std::optional<QDate> latest =
        option == PeriodOption::previous_month || option == PeriodOption::last_3_months
            ? latest_month_start(account_folder)
            : std::nullopt;
    return resolve_account_range(option, selected, latest, today());
}

Result<std::vector<std::pair<std::string, std::string>>> ImportPeriodPlanner::build_sync_emails_dir(
    std::string_view target, const std::optional<DownloadTreeSelection>& selection) const
{
    const Result<std::map<std::string, std::string>> folders = get_emails_dict();
    if (!folders)
        return folders.status();
    std::vector<std::pair<std::string, std::string>> out;
    if (target == "selected" && selection) {
        if (auto it = folders->find(selection->address()); it != folders->end())
            out.emplace_back(it->second, it->first);
        return out;
    }
    for (const auto& [key, account] : emails_data_.items()) {
        const Result<std::optional<std::string>> folder = account_folder(key, account, *folders);
        if (!folder)
            return folder.status();
        if (!*folder)
            continue;
        const Result<std::string> address = account_address(key, account);
        if (!address)
            return address.status();
        if (std::none_of(out.begin(), out.end(), [&](const auto& entry) { return entry.first == **folder; }))
            out.emplace_back(**folder, *address);
    }
    return out;
}

std::vector<std::string> ImportPeriodPlanner::sync_folder_names(
    std::string_view target, const std::optional<DownloadTreeSelection>& selection) const
{
    const auto folders = build_sync_emails_dir(target, selection);
    if (!folders) {
        qCWarning(lc).noquote() << "The account folders cannot be read:" << QString::fromStdString(folders.message());
        return {};
    }
    std::vector<std::string> names;
    for (const auto& [folder, address] : *folders)
        names.push_back(folder);
    return names;
}

Json ImportPeriodPlanner::get_sync_history_table() const
{
    try {
        JsonReaderUserModel users(context_, [](std::string_view key) { return std::string(key); }, true);
        Json table = users.get_decrypted_email_tables("_default");
        return table.is_object() ? table : Json::object();
    } catch (const std::exception& e) {
        qCWarning(lc).noquote() << "The synchronisation history cannot be read:"
                                << QString::fromStdString(UtilsModel::obfuscate_email(e.what()));
        return Json::object();
    }
}

bool ImportPeriodPlanner::has_sync_history_for_email_dir(const Json& history, const std::string& folder_name)
{
    const Json* member = JsonUtils::find(history, UtilsModel::string_to_uuid_int(folder_name).to_string());
    if (!member || member->is_null())
        return false;
    if (member->is_object() || member->is_array() || member->is_string())
        return !member->empty() && !(member->is_string() && member->get<std::string>().empty());
    return true;
}

bool ImportPeriodPlanner::has_any_download_history() const
{
    const Result<std::map<std::string, std::string>> folders = get_emails_dict();
    for (const auto& [key, account] : emails_data_.items()) {
        const Result<std::optional<std::string>> folder =
            folders ? account_folder(key, account, *folders) : Result<std::optional<std::string>>(folders.status());
        if (!folder) {
            qCWarning(lc).noquote() << "The account folders cannot be read:"
                                    << QString::fromStdString(folder.message());
            return false;
        }
        if (*folder && latest_month_start(folder_path(**folder)))
            return true;
    }
    return false;
}

bool ImportPeriodPlanner::has_any_synchronization_history() const
{
    const Json history = get_sync_history_table();
    for (const std::string& folder : sync_folder_names("", std::nullopt))
        if (has_sync_history_for_email_dir(history, folder))
            return true;
    return false;
}

bool ImportPeriodPlanner::is_first_sync_for_email_dirs(const std::vector<std::string>& folder_names) const
{
    if (folder_names.empty())
        return false;
    const Json history = get_sync_history_table();
    return std::none_of(folder_names.begin(), folder_names.end(),
                        [&](const std::string& name) { return has_sync_history_for_email_dir(history, name); });
}

ImportPeriodPlanner::FilterDefaults ImportPeriodPlanner::filter_defaults(bool synchronizer) const
{
    FilterDefaults out;
    const bool history = synchronizer ? has_any_synchronization_history() : has_any_download_history();
    if (history) {
        out.options = {PeriodOption::current_month, PeriodOption::previous_month, PeriodOption::last_3_months,
                       PeriodOption::custom_period};
        out.chosen = PeriodOption::current_month;
    } else {
        out.options = {PeriodOption::custom_period};
        out.chosen = PeriodOption::custom_period;
    }
    const QDate now = today();
    if (synchronizer && !history) {
        if (const auto range = exact_range_for_dirs(sync_folder_names("", std::nullopt))) {
            out.start = range->first;
            out.end = range->second;
            return out;
        }
    }
    out.start = history ? first_of_month(now) : first_of_month(now.addYears(-1));
    out.end = now;
    return out;
}

std::optional<std::pair<QDate, QDate>> ImportPeriodPlanner::forced_custom_range(
    std::string_view target, const std::optional<DownloadTreeSelection>& selection) const
{
    const std::vector<std::string> names = sync_folder_names(target, selection);
    if (names.empty())
        return std::nullopt;
    if (target != "resync" && !is_first_sync_for_email_dirs(names))
        return std::nullopt;
    return exact_range_for_dirs(names);
}

}  // namespace merovan
