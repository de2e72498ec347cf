/*
 * Builds the row of four buttons above the DTE table and turns their clicks into the frame's own
 * signals. The constructor does all the work: it makes the buttons, lays them out in one grid row
 * and wires them, and the owner listens to the signals without reaching a button.
 */
#include "merovan/views/workspace/dte_table_buttons.h"

#include <QGridLayout>

#include "merovan/models/catalogue/translations_model.h"

namespace merovan {

DteTableButtons::DteTableButtons(QWidget* parent, const TranslationsModel& translations) : QFrame(parent)
{
    setObjectName(QStringLiteral("table_buttons"));
    auto* row = new QGridLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto make = [this](const char* name, const QString& label) {
        auto* b = new QPushButton(label, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    btn_insert_json_ = make("btn_insert_json", QStringLiteral("\u2795 ") + translations.text("insert_json"));
    // The label is the text of the row menu's single check with an "s" added, so both share one
    // translation key.
    btn_check_all_ = make("btn_check_all", QStringLiteral("\U0001F310 ") + translations.text("check_dte_mh_status") +
                                               QStringLiteral("s"));
    btn_delete_ = make("btn_delete", QStringLiteral("\U0001F5D1 ") + translations.text("delete"));
    btn_search_ = make("btn_search", QStringLiteral("\U0001F50D ") + translations.text("search"));
    int column = 0;
    // Each column gets the same stretch factor, 1, so that no label length decides who takes the
    // spare width.
    for (QPushButton* b : {btn_insert_json_.data(), btn_check_all_.data(), btn_delete_.data(), btn_search_.data()}) {
        row->addWidget(b, 0, column);
        row->setColumnStretch(column++, 1);
        b->setContentsMargins(10, 0, 10, 0);
    }
    connect(btn_insert_json_, &QPushButton::clicked, this, &DteTableButtons::insert_json_clicked);
    connect(btn_check_all_, &QPushButton::clicked, this, &DteTableButtons::check_all_clicked);
    connect(btn_delete_, &QPushButton::clicked, this, &DteTableButtons::delete_clicked);
    connect(btn_search_, &QPushButton::clicked, this, &DteTableButtons::search_clicked);
}

}  // namespace merovan
