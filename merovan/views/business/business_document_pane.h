#pragma once

#include <QString>
#include <QFrame>

#include "merovan/views/auth/json_reader_register_base_view.h"

namespace merovan {

// One identity-document page of the business window (the VAT record, the
// NIT or the DUI): its title and one number field.
class BusinessDocumentPane : public QFrame {
    Q_OBJECT
public:
    // `name` names the page, `entry_name` its number field.
    BusinessDocumentPane(JsonReaderRegisterBaseView& wizard, const QString& title, const QString& label, bool required,
                         const QString& name, const QString& entry_name, QWidget* parent);

    QString number() const;
    void set_number(const QString& number);
    void set_read_only(bool read_only);

private:
    JsonReaderRegisterBaseView::Form form_;
};

}  // namespace merovan
