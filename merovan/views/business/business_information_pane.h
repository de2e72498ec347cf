#pragma once

#include <QPointer>
#include <QString>
#include <QFrame>

#include <memory>
#include <string_view>

#include "merovan/views/auth/json_reader_register_base_view.h"

class QLineEdit;

namespace merovan {

struct BusinessForm;
class EnhancedCombobox;
class Session;
class TranslationsModel;

// The business information page of the business window: legal and trade
// names, phones, the economic activity (code with its catalogue suggestions,
// and the line it names) and the classification-service key, typed masked.
class BusinessInformationPane : public QFrame {
    Q_OBJECT
public:
    BusinessInformationPane(JsonReaderRegisterBaseView& wizard, Session& session,
                            std::shared_ptr<TranslationsModel> catalogue, QWidget* parent);

    QString name_legal() const;
    // Names, phones, activity and key into the form. A typed activity is
    // resolved against the catalogue and the code and line it gives are
    // written back; one that resolves to nothing empties both fields. An
    // empty code keeps the line shown.
    void read_into(BusinessForm& form);
    // The stored values into the fields.
    void show_values(const BusinessForm& form);
    void set_legal_name_read_only();

private:
    void _build_activity_rows(int first_row);
    void _build_service_key_row(JsonReaderRegisterBaseView& wizard, int row);
    QString _text(std::string_view key) const;

    Session& session_;
    std::shared_ptr<TranslationsModel> catalogue_;
    JsonReaderRegisterBaseView::Form form_;
    QPointer<EnhancedCombobox> combobox_activity_;
    QPointer<QLineEdit> entry_business_line_;
    QPointer<QLineEdit> entry_service_key_;
    bool service_key_visible_ = false;
};

}  // namespace merovan
