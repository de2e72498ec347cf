#pragma once

#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace merovan {

class TranslationsModel;

// The table buttons of the DTE workspace, four of equal width: local
// import, status check of the shown rows, delete of the shown DTE, search.
// UI thread only.
class DteTableButtons : public QFrame {
    Q_OBJECT
public:
    DteTableButtons(QWidget* parent, const TranslationsModel& translations);

signals:
    void insert_json_clicked();
    void check_all_clicked();
    void delete_clicked();
    void search_clicked();

private:
    QPointer<QPushButton> btn_insert_json_;
    QPointer<QPushButton> btn_check_all_;
    QPointer<QPushButton> btn_delete_;
    QPointer<QPushButton> btn_search_;
};

}  // namespace merovan
