#include "merovan/views/business/business_document_pane.h"

#include <QFrame>
#include <QLineEdit>

#include "merovan/views/business/business_pane_helpers.h"

namespace merovan {

namespace {

const QString NUMBER = QStringLiteral("number");

}  // namespace

BusinessDocumentPane::BusinessDocumentPane(JsonReaderRegisterBaseView& wizard, const QString& title,
                                           const QString& label, bool required, const QString& name,
                                           const QString& entry_name, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(name);
    using Def = JsonReaderRegisterBaseView::FieldDefinition;
    form_ = wizard.create_form(title, {Def(label, NUMBER, QStringLiteral("entry"), required)});
    if (QLineEdit* entry = form_.entry(NUMBER))
        entry->setObjectName(entry_name);
    business_panes::fill_page(this, form_.frame);
}

QString BusinessDocumentPane::number() const
{
    return form_.text(NUMBER);
}

void BusinessDocumentPane::set_number(const QString& number)
{
    form_.set_text(NUMBER, number);
}

void BusinessDocumentPane::set_read_only(bool read_only)
{
    if (QLineEdit* entry = form_.entry(NUMBER))
        entry->setReadOnly(read_only);
}

}  // namespace merovan
