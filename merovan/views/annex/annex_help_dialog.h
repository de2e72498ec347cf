#pragma once

#include <QDialog>
#include <QString>

#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The annex editor's help: what the keys, the mouse and the buttons do, in
// a read-only text with an OK button that has the focus; Escape and Return
// close it too. The editor places it and runs it modal.
class AnnexHelpDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int HELP_WIDTH = 760;
    static constexpr int HELP_HEIGHT = 620;

    explicit AnnexHelpDialog(const TextLookup& texts, QWidget* parent = nullptr);

    // The help text, with the platform's modifier key.
    static QString sheet_help_text(const TextLookup& texts);
};

}  // namespace merovan
