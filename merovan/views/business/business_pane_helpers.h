#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace merovan::business_panes {

// A page of the wizard made of one built form: the form fills the page edge
// to edge, and the page stays hidden until its step shows it.
inline void fill_page(QWidget* page, QWidget* form)
{
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(form);
    form->show();
    page->hide();
}

}  // namespace merovan::business_panes
