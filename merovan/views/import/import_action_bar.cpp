#include "merovan/views/import/import_action_bar.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/import/import_periods_pane.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

const QString MAGNIFYING_GLASS = QStringLiteral("\U0001F50D");

}  // namespace

ImportActionBar::ImportActionBar(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                                 Mode mode, std::shared_ptr<const ImportPeriodPlanner> planner, const Json& accounts)
    : QFrame(parent), catalogue_(std::move(catalogue)), mode_(mode)
{
    if (is_mail_mode(mode_))
        _build_options_menu();
    setObjectName(QStringLiteral("action_bar"));
    auto* bar = new QGridLayout(this);
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setColumnStretch(2, 1);

    QFrame* actions = _build_action_buttons();
    bar->addWidget(actions, 0, 0);

    if (is_mail_mode(mode_)) {
        periods_ = new ImportPeriodsPane(this, session, catalogue_, std::move(planner), accounts,
                                         mode_ == Mode::Synchronization);
        connect(periods_, &ImportPeriodsPane::node_selected, this, &ImportActionBar::show_second_button);
        bar->addWidget(periods_, 0, 1);
    }
    lbl_source_ = new QLabel(this);
    lbl_source_->setObjectName(QStringLiteral("lbl_source"));
    lbl_source_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(lbl_source_, 0, 2);
}

void ImportActionBar::_build_options_menu()
{
    const TranslationsModel& t = *catalogue_;
    menu_bar_ = new QMenuBar(parentWidget());
    menu_bar_->setObjectName(QStringLiteral("menu_bar"));
    // The menu bar comes first among the window's widgets, as it is drawn.
    menu_bar_->stackUnder(this);
    options_menu_ = menu_bar_->addMenu(t.text("options"));
    options_menu_->setTearOffEnabled(false);
    options_menu_->setObjectName(QStringLiteral("options_menu"));
    const bool sync = mode_ == Mode::Synchronization;
    options_entry_0_ = options_menu_->addAction(t.text(sync ? "re_sync" : "download_all_again"));
    options_entry_0_->setObjectName(QStringLiteral("options_entry_0"));
    connect(options_entry_0_, &QAction::triggered, this, &ImportActionBar::resync_requested);
    options_menu_->addSeparator();
    browse_downloads_action_ = options_menu_->addAction(t.text("browse_downloads"));
    browse_downloads_action_->setObjectName(QStringLiteral("browse_downloads"));
    connect(browse_downloads_action_, &QAction::triggered, this, &ImportActionBar::browse_downloads_requested);
}

QString ImportActionBar::_start_button_text() const
{
    const TranslationsModel& t = *catalogue_;
    switch (mode_) {
        case Mode::Download:
            return t.text("download");
        case Mode::Synchronization:
            return t.text("synchonize");
        case Mode::LocalImport:
            return t.text("insert_json_from_files");
        case Mode::StatusCheck:
            return t.text("check_dte_mh_status") + QStringLiteral("s");
    }
    return {};
}

// Start, the mode's second start (selected, or a folder) and the search in the results.
QFrame* ImportActionBar::_build_action_buttons()
{
    const TranslationsModel& t = *catalogue_;
    auto* actions = new QFrame(this);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    btn_start_ = new QPushButton(_start_button_text(), actions);
    btn_start_->setObjectName(QStringLiteral("btn_start"));
    ThemeManager::apply_style(btn_start_, "primary");
    connect(btn_start_, &QPushButton::clicked, this, &ImportActionBar::start_requested);
    row->addWidget(btn_start_);
    if (mode_ != Mode::StatusCheck) {
        const char* key = mode_ == Mode::Download          ? "download_selected"
                          : mode_ == Mode::Synchronization ? "synchronize_selected"
                                                           : "insert_json_from_directory";
        btn_second_ = new QPushButton(t.text(key), actions);
        btn_second_->setObjectName(QStringLiteral("btn_second"));
        ThemeManager::apply_style(btn_second_, "secondary");
        connect(btn_second_, &QPushButton::clicked, this, &ImportActionBar::second_requested);
        row->addWidget(btn_second_);
        // The mail modes show it once a node of the downloads tree is clicked.
        btn_second_->setVisible(mode_ == Mode::LocalImport);
    }
    btn_search_ = new QPushButton(MAGNIFYING_GLASS + QStringLiteral(" ") + t.text("search_in_results"), actions);
    btn_search_->setObjectName(QStringLiteral("btn_search"));
    ThemeManager::apply_style(btn_search_, "secondary-outline");
    btn_search_->setToolTip(QStringLiteral("(") + PlatformKeyboardManager::get_search_shortcut_display() +
                            QStringLiteral(")"));
    connect(btn_search_, &QPushButton::clicked, this, &ImportActionBar::search_requested);
    btn_search_->setVisible(false);
    row->addWidget(btn_search_);
    return actions;
}

QMenuBar* ImportActionBar::menu_bar() const
{
    return menu_bar_;
}

ImportPeriodsPane* ImportActionBar::periods() const
{
    return periods_;
}

void ImportActionBar::set_controls(const ImportJobControls& controls)
{
    if (controls.start)
        btn_start_->setEnabled(*controls.start);
    if (controls.second && btn_second_)
        btn_second_->setEnabled(*controls.second);
    if (controls.resync && options_entry_0_)
        options_entry_0_->setEnabled(*controls.resync);
}

void ImportActionBar::show_second_button()
{
    if (btn_second_)
        btn_second_->setVisible(true);
}

void ImportActionBar::set_search_button_visible(bool visible)
{
    btn_search_->setVisible(visible);
}

void ImportActionBar::set_source(const QString& text)
{
    lbl_source_->setText(text);
}

}  // namespace merovan
