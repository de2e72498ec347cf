#include "merovan/models/import/import_pdf_index.h"

#include <QDir>

#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace fs = std::filesystem;

ImportPdfIndex::ImportPdfIndex(const std::vector<fs::path>& folders)
{
    for (const fs::path& folder : folders)
        entries_.try_emplace(make_key(folder), Entry{folder, {}, {}, false});
}

bool ImportPdfIndex::has_folder(const fs::path& folder) const
{
    return entries_.count(key(folder)) != 0;
}

std::optional<fs::path> ImportPdfIndex::find(const fs::path& real_folder, const std::string& lower_name)
{
    auto it = entries_.find(key(real_folder));
    if (it == entries_.end())
        return std::nullopt;
    Entry& entry = it->second;
    if (!entry.listed) {
        entry.listed = true;
        entry.real = QDir(PathUtils::to_qstring(entry.given)).exists() ? entry.given : real_folder;
        entry.names = list_pdfs(entry.real);
    }
    auto name = entry.names.find(lower_name);
    if (name == entry.names.end())
        return std::nullopt;
    return entry.real / PathUtils::from_qstring(name->second);
}

std::unordered_map<std::string, QString> ImportPdfIndex::list_pdfs(const fs::path& folder)
{
    std::unordered_map<std::string, QString> names;
    for (const QString& name : UtilsModel::list_valid_files(PathUtils::to_qstring(folder), QStringLiteral(".pdf")))
        names.emplace(name.toLower().toStdString(), name);
    return names;
}

const std::string& ImportPdfIndex::key(const fs::path& folder) const
{
    if (last_key_.empty() || folder.native() != last_folder_.native()) {
        last_key_ = make_key(folder);
        last_folder_ = folder;
    }
    return last_key_;
}

std::string ImportPdfIndex::make_key(const fs::path& folder)
{
    return QDir::cleanPath(PathUtils::to_qstring(folder)).toCaseFolded().toStdString();
}

}  // namespace merovan
