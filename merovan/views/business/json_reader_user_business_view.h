#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"

class QFont;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace merovan {

class JsonReaderBusinessModel;
class JsonReaderUserModel;
class RootWindowContext;
class Session;
class TranslationsModel;

// The hub of a signed-in user, drawn into the root window: the list of the
// user's businesses and what can be done with them. From here the user
// registers and edits businesses, opens a business's DTE workspace (double
// click or Return), starts an e-mail download or a synchronisation of the
// download folder, and deletes a business that no open window uses. One
// second after it is built it shows the what's-new window when the updater
// asked for it. It sizes the root window itself. UI thread only.
class JsonReaderUserBusinessView : public QObject {
    Q_OBJECT
public:
    static constexpr int CHANGELOG_DELAY_MS = 1000;
    static constexpr int NO_INTERNET_TOAST_MS = 4500;
    static constexpr int ID_ROLE = Qt::UserRole + 1;

    JsonReaderUserBusinessView(RootWindowContext* root, Json user_record, Session& session);
    ~JsonReaderUserBusinessView() override;

    void widgets();
    void canvas();
    void treeview_table_user_business_load();

    // Adds the business's row unless one with that id exists: the empty state
    // goes, the list's tooltip invites to open a business, and the onboarding
    // event "business_created" is reported. The registration window calls it
    // after it saved a business.
    void insert_treeview_table_user_business(const QString& name_legal, const QString& name_business,
                                             const BigInt& business_id);
    // Removes a business's row (the registration window, after a business changed its id).
    void delete_treeview_table_user_business(const BigInt& business_id);
    QTreeWidgetItem* row_of(const BigInt& business_id) const;

    void set_selected_business();
    // Selects the row at the viewport point when given; returns the selected business.
    std::optional<BigInt> _resolve_selected_business(const std::optional<QPoint>& viewport_point = std::nullopt);
    void _set_business_actions_enabled(bool enabled);
    static bool _window_exists(const ShellChildWindow* window);
    // The labels of the open windows that use the business, each once, in order.
    QStringList _collect_active_business_operations(const BigInt& business_id);
    void _show_delete_blocked_message(const QStringList& labels);

    void delete_business();
    void open_json_reader_dte_view(const std::optional<QPoint>& viewport_point = std::nullopt);
    // The row menu at a screen point (for the row at the viewport point, when given).
    void open_business_menu(const QPoint& global_point, const std::optional<QPoint>& viewport_point = std::nullopt);
    void create_businesses();
    void download_json_files_from_email();
    void synchronize_json_files_from_email();
    void open_register_business_view(const std::optional<BigInt>& business_id);
    // Orders the rows by the column's text, ties by row id, both as text.
    void sort_treeview_column(int column, bool descending);
    void check_and_show_changelog();
    // Closes every window opened here through its own close routine.
    void close_windows();

    // What the workspace receives for a business; nothing when it has no record.
    std::optional<BusinessSelectedInfo> business_selected_info(const BigInt& business_id, const QString& name_legal,
                                                               const QString& name_business) const;
    // The root window's place on macOS for a screen.
    static QRect macos_root_geometry(int screen_width, int screen_height);

    RootWindowContext* root = nullptr;
    std::shared_ptr<TranslationsModel> translation_model;
    Session& session;
    Json user_data;
    std::optional<BigInt> user_id;
    QString download_location;
    Json dte_filters;
    Json dte_processing;
    std::optional<BigInt> selected_business;
    std::unique_ptr<JsonReaderBusinessModel> json_reader_business_model;
    std::unique_ptr<JsonReaderUserModel> json_reader_user_model;
    std::vector<QPointer<InsertFilesWindow>> _active_insert_views;
    // Every workspace opened here; the root keeps only the last one.
    std::vector<QPointer<DteWorkspaceWindow>> _active_workspaces;
    QPointer<RegisterBusinessWindow> register_business_view_instance;

    QPointer<QFrame> main_frame;
    QPointer<QFrame> buttons_frame;
    QPointer<QPushButton> btn_create_businesses;
    QPointer<QPushButton> btn_download_json_files_email;
    QPointer<QPushButton> btn_synchronize;
    QPointer<QLabel> lbl_sync_help;
    QPointer<QTreeWidget> treeview_table_user_business;
    QString tooltip_treeview;
    QPointer<QMenu> menu;
    QPointer<QMenu> create_menu;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* onboarding_view_widget() const;
    QWidget* onboarding_root_widget() const;
    QFrame* _build_action_buttons(const QFont& body);
    QTreeWidget* _build_business_tree(const QFont& body);
    void _size_root_window();
    void _set_tooltip(const char* key);
    void _set_business_actions_visible(bool visible);
    std::optional<Json> _active_accounts(const BigInt& business_id) const;
    bool _download_folder_exists();
    void _open_insert_window(InsertFilesOptions options);
    void _on_heading_clicked(int column);

    QHash<QString, QTreeWidgetItem*> rows_by_id_;
    std::map<int, bool> next_descending_;
    // Its empty states, help cards and toasts, and the hints of the onboarding controller.
    OnboardingUIMixin onboarding_;
};

}  // namespace merovan
