#include "merovan/views/workspace/dte_content_view.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/session.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/views/widgets/file_dialog_utils.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/workspace/dte_copy_menu_mixin.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "dte_content_view")

// One encoding memory for every content window, as the import keeps one per folder.
DteCleanerModel& cleaner()
{
    static DteCleanerModel model;
    return model;
}

}  // namespace

DTEContentView::DTEContentView(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translation_model,
                               const QString& /*year*/, const QString& /*month*/,
                               const std::optional<QString>& generation_code, const QString& /*email_account*/,
                               const Json& /*account_map*/, const std::optional<QString>& file_path,
                               const std::optional<Content>& content, const QString& file_name)
    : QObject(nullptr),
      session_(session),
      translations_(std::move(translation_model)),
      file_name_(file_name),
      geometry_(&session)
{
    window_ = new QWidget(parent, Qt::Window);
    window_->setObjectName(QStringLiteral("dte_content_view"));
    window_->setAttribute(Qt::WA_DeleteOnClose);
    connect(window_, &QObject::destroyed, this, &QObject::deleteLater);
    const TranslationsModel& t = *translations_;
    window_->setWindowTitle(generation_code && !generation_code->isEmpty() ? *generation_code : file_name);
    auto* grid = new QGridLayout(window_);
    auto* buttons = new QHBoxLayout();
    copy_button_ = new QPushButton(t.text("copy"), window_);
    copy_button_->setObjectName(QStringLiteral("content_copy"));
    ThemeManager::apply_style(copy_button_, "primary");
    connect(copy_button_, &QPushButton::clicked, this,
            [this] { DteCopyMenuMixin::_post_menu(build_copy_menu(false), std::nullopt, copy_button_); });
    auto* save = new QPushButton(t.text("save_as"), window_);
    save->setObjectName(QStringLiteral("content_save_as"));
    ThemeManager::apply_style(save, "primary");
    connect(save, &QPushButton::clicked, this, &DTEContentView::save_as);
    buttons->addWidget(copy_button_);
    buttons->addWidget(save);
    buttons->addStretch(1);
    grid->addLayout(buttons, 0, 0);
    text_ = new QPlainTextEdit(window_);
    text_->setObjectName(QStringLiteral("content_text"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setContextMenuPolicy(Qt::NoContextMenu);
    text_->viewport()->installEventFilter(this);
    grid->addWidget(text_, 1, 0);
    grid->setRowStretch(1, 1);
    load_text(file_path, content);
    try {
        geometry_.set_geometry_position(window_, "full");
    } catch (const std::exception& e) {
        qCDebug(lc) << "Placing the content window failed:" << e.what();
        window_->show();
    }
}

DTEContentView::~DTEContentView() = default;

void DTEContentView::load_text(const std::optional<QString>& file_path, const std::optional<Content>& content)
{
    QString shown;
    std::optional<Content> body = content;
    const std::string hint =
        file_path ? PathUtils::to_utf8(PathUtils::from_qstring(*file_path).parent_path()) : std::string();
    try {
        if (!body && file_path) {
            QFile file(*file_path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            body = file.readAll();
            file_name_ = QFileInfo(*file_path).fileName();
        }
        if (body) {
            QString text;
            if (const auto* as_text = std::get_if<QString>(&*body)) {
                text = *as_text;
                shown = text;
            } else {
                const QByteArray& bytes = std::get<QByteArray>(*body);
                shown = QString::fromUtf8(bytes);
                const auto decoded =
                    cleaner().decoder_content_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), hint);
                if (!decoded.ok)
                    throw std::runtime_error(decoded.error);
                text = QString::fromStdString(decoded.text);
                shown = text;
            }
            std::string error;
            auto parsed = JsonUtils::parse(text.toStdString(), &error);
            if (!parsed)
                throw std::runtime_error(error);
            dte_ = std::move(*parsed);
            shown = QString::fromStdString(JsonUtils::dump_indented(*dte_, 4));
        }
    } catch (const std::exception& e) {
        qCWarning(lc).noquote() << "The DTE content cannot be read:" << e.what();
        dte_.reset();
    }
    if (shown.isEmpty() && !dte_)
        shown = translations_->text("error_loading_dte");
    text_->setReadOnly(false);
    text_->clear();
    text_->setPlainText(shown);
    text_->setReadOnly(true);
}

QMenu* DTEContentView::build_copy_menu(bool with_save_as)
{
    QMenu* menu = nullptr;
    if (dte_) {
        menu = DteCopyMenuMixin::_build_dte_copy_menu(window_, *translations_, &*dte_, text_, true);
    } else {
        menu = new QMenu(window_);
        menu->setObjectName(QStringLiteral("dte_copy_menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* whole = menu->addAction(translations_->text("copy") + QLatin1Char(' ') + translations_->text("dte_complete"));
        whole->setObjectName(QStringLiteral("copy_dte_complete"));
        QPointer<QPlainTextEdit> text(text_);
        connect(whole, &QAction::triggered, menu, [text] { DteCopyMenuMixin::_copy_text_widget_all(text); });
    }
    if (with_save_as) {
        menu->addSeparator();
        QAction* save = menu->addAction(translations_->text("save_as"));
        save->setObjectName(QStringLiteral("content_menu_save_as"));
        connect(save, &QAction::triggered, this, &DTEContentView::save_as);
    }
    return menu;
}

void DTEContentView::save_as()
{
    const auto path = FileDialogUtils::ask_save_file(
        window_, translations_->text("save_as"), session_.OS_DOCUMENTS_PATH, file_name_,
        QStringLiteral("JSON files (*.json);;All files (*.*)"), QStringLiteral("json"));
    if (!path)
        return;
    const std::string text = text_->toPlainText().trimmed().toStdString();
    std::string error;
    if (!AtomicFile::write(PathUtils::from_qstring(*path), text, &error)) {
        qCWarning(lc).noquote() << "The content cannot be saved:" << QString::fromStdString(error);
        MessageBoxUtils::show_error(QStringLiteral("Error"),
                                    QStringLiteral("No se pudo guardar el archivo: ") + QString::fromStdString(error),
                                    window_);
        return;
    }
    MessageBoxUtils::show_info(translations_->text("success"), translations_->text("file_saved_successfully"), window_);
}

bool DTEContentView::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: a child being destroyed also passes here, and the
    // guarded pointer must not be read then.
    if (event->type() == QEvent::MouseButtonPress && text_ && watched == text_->viewport()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (PlatformKeyboardManager::is_context_menu_event(*mouse)) {
            DteCopyMenuMixin::_post_menu(build_copy_menu(true), mouse->globalPosition().toPoint(), nullptr);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace merovan
