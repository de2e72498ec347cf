#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>

#include "merovan/views/import/import_window_types.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace merovan {

class ImportPeriodsPane;
class ImportPeriodPlanner;
class Session;
class TranslationsModel;

// The top of the import window: the buttons that start the mode's jobs and
// the search in the results, the period selection (mail modes), and on the
// right where the latest result came from; with the options menu of the
// mail modes (everything again, the download folder) for the window's menu
// bar. It only says what the user asked for; the window runs it. UI thread only.
class ImportActionBar : public QFrame {
    Q_OBJECT
public:
    using Mode = ImportWindowMode;

    // planner: for the period selection of the mail modes (nothing in the others).
    ImportActionBar(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue, Mode mode,
                    std::shared_ptr<const ImportPeriodPlanner> planner, const Json& accounts);

    // The options menu of the mail modes (for the window's menu bar), else nothing.
    QMenuBar* menu_bar() const;
    // The period selection of the mail modes, else nothing.
    ImportPeriodsPane* periods() const;

    // Applies what a job's start or end sets of the start button, the second one and options entry 0.
    void set_controls(const ImportJobControls& controls);
    // The second start of the mail modes shows once a node of the downloads tree is chosen.
    void show_second_button();
    void set_search_button_visible(bool visible);
    void set_source(const QString& text);

signals:
    void start_requested();
    // The second button: the selection (mail modes) or a folder (local import).
    void second_requested();
    // Options entry 0: everything again.
    void resync_requested();
    void browse_downloads_requested();
    void search_requested();

private:
    QString _start_button_text() const;
    void _build_options_menu();
    QFrame* _build_action_buttons();

    std::shared_ptr<TranslationsModel> catalogue_;
    Mode mode_;
    QPointer<QMenuBar> menu_bar_;
    QPointer<QMenu> options_menu_;
    QPointer<QAction> options_entry_0_;
    QPointer<QAction> browse_downloads_action_;
    QPointer<QPushButton> btn_start_;
    QPointer<QPushButton> btn_second_;
    QPointer<QPushButton> btn_search_;
    QPointer<ImportPeriodsPane> periods_;
    QPointer<QLabel> lbl_source_;
};

}  // namespace merovan
