#pragma once

#include <QString>
#include <QWidget>

#include "merovan/utils/base/text_lookup.h"

class QFont;

namespace merovan {

// The annex editor's header: the title (annex, period and business) and
// the row of buttons: export as CSV or Excel, CSV import, add and remove a
// row, help. It only reports what was pressed.
class AnnexHeaderPane : public QWidget {
    Q_OBJECT

public:
    AnnexHeaderPane(const QString& title, const QFont& title_font, const TextLookup& texts, QWidget* parent = nullptr);

signals:
    // "csv" or "xlsx".
    void generate_requested(const QString& file_type);
    void load_csv_requested();
    void add_row_requested();
    void remove_row_requested();
    void help_requested();
};

}  // namespace merovan
