#pragma once

#include <QString>
#include <QFrame>

#include <string>

#include "merovan/views/auth/json_reader_register_base_view.h"

namespace merovan {

// The theme page of the business window: the style ("light", "dark") and
// the theme names of that style. Choosing a style lists its names and keeps
// the chosen name when the new style has it, else takes its first.
class BusinessThemePane : public QFrame {
    Q_OBJECT
public:
    // Opens on the stored theme (the default for what is missing).
    BusinessThemePane(JsonReaderRegisterBaseView& wizard, const QString& title, const QString& style_label,
                      const QString& theme_label, const std::string& stored_name, const std::string& stored_style,
                      QWidget* parent);

    QString style() const;
    QString name() const;

private:
    JsonReaderRegisterBaseView::Form form_;
};

}  // namespace merovan
