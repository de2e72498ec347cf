#pragma once

#include <QFont>
#include <QMenu>

#include <string>
#include <utility>
#include <vector>

namespace merovan {

class TranslationsModel;

// The workspace's "Exportar Metadatos" submenu (named "menu_export_metadata"):
// one cascade per year with period stores, holding the whole year and each of
// its months; a single disabled entry when there is none. Built once, from
// the store as the workspace opens. UI thread only.
class DteMetadataMenu : public QMenu {
    Q_OBJECT
public:
    // years: each year (newest first) with its two-digit months.
    DteMetadataMenu(QMenu* parent, const TranslationsModel& translations, const QFont& font,
                    const std::vector<std::pair<std::string, std::vector<std::string>>>& years);

signals:
    void export_year_requested(const std::string& year);
    void export_month_requested(const std::string& year, const std::string& month);
};

}  // namespace merovan
