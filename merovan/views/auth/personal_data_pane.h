#pragma once

#include <QFrame>

#include <memory>

#include "merovan/views/auth/json_reader_register_base_view.h"

namespace merovan {

class TranslationsModel;
struct UserForm;

// The personal data page of the user window, built on its first visit with
// the wizard's form builder: names and surnames (required), phone, cell
// phone, birth date and the profile's e-mail with its hint. The page frame
// is "personal_data_form"; the form builder names each entry after its
// field ("entry_names").
class PersonalDataPane : public QFrame {
    Q_OBJECT
public:
    // Opens on the form's six values.
    PersonalDataPane(JsonReaderRegisterBaseView& wizard, const std::shared_ptr<TranslationsModel>& catalogue,
                     const UserForm& values, QWidget* parent);

    // The six values as typed.
    void read_into(UserForm& form) const;
    void clear();

private:
    JsonReaderRegisterBaseView::Form form_;
};

}  // namespace merovan
