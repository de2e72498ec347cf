#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

#include "merovan/controllers/registration/mail_account_editor.h"

class QDialog;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace merovan {

class Session;
class TranslationsModel;

// The mailbox rule page of an account in the business window: the
// account's mailboxes with their marks ("Buzón", "Estado"; a click on a
// heading sorts, on a row asks for its toggle), "Actualizar" to list the
// server again, the summary of the chosen ones and "Seleccionar todo" /
// "Limpiar Todo". The rows come from MailAccountEditor through the window.
class MailboxRulePane : public QFrame {
    Q_OBJECT
public:
    MailboxRulePane(Session& session, std::shared_ptr<TranslationsModel> catalogue, QWidget* parent);

    // The rows in their order, then the sort in force again.
    void show_rows(const std::vector<MailboxRuleRow>& rows);
    void clear_rows();
    // A click on a heading: that column ascending, or the other way round
    // when it is already the sort column.
    void sort_by(int column);
    // One row's mark and status after its toggle.
    void show_row_state(const QString& key, bool active);
    void set_summary(const QString& text);
    void set_refresh_enabled(bool enabled);
    // The modal window over the business window while the server is asked.
    void show_loading_window(const QString& title, const QString& text);
    void close_loading_window();

signals:
    void refresh_requested();
    void mailbox_clicked(const QString& key);
    void select_all_requested();
    void clear_all_requested();

private:
    QString _text(std::string_view key) const;

    std::shared_ptr<TranslationsModel> catalogue_;
    QPointer<QPushButton> button_refresh_mailboxes_;
    QPointer<QTreeWidget> treeview_mailboxes_;
    QPointer<QPlainTextEdit> text_mailboxes_summary_;
    QPointer<QDialog> loading_window_;
    int mailbox_sort_column_ = -1;
    bool mailbox_sort_reverse_ = false;
};

}  // namespace merovan
