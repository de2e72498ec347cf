#include "merovan/views/widgets/message_box_utils.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/utils/theme/theme_style.h"
#include "merovan/views/widgets/theme_manager.h"

Q_LOGGING_CATEGORY(lcMessageBox, "message_box_utils")

namespace merovan {

namespace {

struct ServiceState {
    MessageBoxUtils::Answerer answerer;
    MessageBoxUtils::BuildHook build_hook;
    std::weak_ptr<const TranslationsModel> catalogue;
};

ServiceState& state()
{
    static ServiceState s;
    return s;
}

void run_build_hook(QWidget* dialog)
{
    if (!state().build_hook)
        return;
    try {
        state().build_hook(dialog);
    } catch (const std::exception& e) {
        qCDebug(lcMessageBox) << "Dialog build hook failed:" << e.what();
    }
}

QStyle::StandardPixmap standard_icon(const QString& icon)
{
    if (icon == QLatin1String("warning"))
        return QStyle::SP_MessageBoxWarning;
    if (icon == QLatin1String("error"))
        return QStyle::SP_MessageBoxCritical;
    if (icon == QLatin1String("question"))
        return QStyle::SP_MessageBoxQuestion;
    return QStyle::SP_MessageBoxInformation;
}

struct Button {
    QString label;
    QString style;
};

// The theme layer's message dialog: icon, wrapped message, buttons in the
// order given. Gives the label pressed; nothing when closed otherwise.
std::optional<QString> run_message_dialog(const DialogRequest& request, const std::vector<Button>& buttons,
                                          int width_chars, const MessageBoxUtils::Configure& configure)
{
    QDialog dialog(request.parent);
    dialog.setWindowTitle(request.title);
    dialog.setModal(true);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(16, 16, 16, 12);
    auto* body = new QHBoxLayout();
    outer->addLayout(body);
    if (!request.icon.isEmpty()) {
        auto* icon = new QLabel(&dialog);
        const int size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
        icon->setPixmap(dialog.style()->standardIcon(standard_icon(request.icon), nullptr, &dialog).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        body->addWidget(icon);
        body->addSpacing(12);
    }
    auto* text = new QLabel(request.message, &dialog);
    // Messages may echo a server's or an address's words: never rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QFontMetrics metrics(text->font());
    int natural = 0;
    for (const QString& line : request.message.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    text->setFixedWidth(std::max(60, std::min(natural + 4, std::max(1, width_chars) * metrics.averageCharWidth())));
    body->addWidget(text, 1);

    outer->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    outer->addLayout(row);
    std::optional<QString> answer;
    QPushButton* last = nullptr;
    for (const Button& wanted : buttons) {
        auto* button = new QPushButton(wanted.label, &dialog);
        button->setAutoDefault(false);
        if (!wanted.style.isEmpty())
            ThemeManager::apply_style(button, wanted.style.toStdString());
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &answer, label = wanted.label] {
            answer = label;
            dialog.accept();
        });
        row->addWidget(button);
        last = button;
    }
    if (last) {
        last->setDefault(true);
        last->setFocus();
    }
    run_build_hook(&dialog);
    if (configure)
        configure(&dialog);
    QApplication::beep();
    dialog.exec();
    return answer;
}

void show_simple(DialogRequest::Kind kind, const QString& icon, const QString& title, const QString& message,
                 QWidget* parent)
{
    const QString ok = MessageBoxUtils::ok_label();
    DialogRequest request{kind, title, message, {ok}, icon, false, parent};
    if (state().answerer) {
        state().answerer(request);
        return;
    }
    run_message_dialog(request, {{ok, QStringLiteral("primary")}}, 50, {});
}

}  // namespace

int MessageBoxUtils::scrolled_text_lines(const QString& message)
{
    const int lines = static_cast<int>(message.count(QLatin1Char('\n'))) + 1;
    return std::max(5, std::min(8, lines + 1));
}

std::pair<QString, QString> MessageBoxUtils::split_button(const QString& button)
{
    const qsizetype colon = button.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString style = button.mid(colon + 1).trimmed();
        if (!style.isEmpty() && ThemeStyle::parse(style.toStdString()))
            return {button.left(colon), style};
    }
    return {button, QString()};
}

bool MessageBoxUtils::show_question_dialog(const QString& title, const QString& message, QWidget* parent, int width,
                                           bool scroll, const Configure& configure, const QString& yes_text,
                                           const QString& no_text)
{
    const QString yes_label = yes_text.isEmpty() ? default_yes_label() : yes_text;
    const QString no_label = no_text.isEmpty() ? default_no_label() : no_text;
    DialogRequest request;
    request.kind = DialogRequest::Kind::Question;
    request.title = title;
    request.message = message;
    request.icon = QStringLiteral("question");
    request.scroll = scroll;
    request.parent = parent;
    request.buttons = scroll ? QStringList{yes_label, no_label} : QStringList{no_label, yes_label};
    if (state().answerer) {
        const auto answer = state().answerer(request);
        return answer && *answer == yes_label;
    }
    if (!scroll) {
        const auto answer = run_message_dialog(
            request, {{no_label, QStringLiteral("secondary")}, {yes_label, QStringLiteral("primary")}}, width,
            configure);
        return answer && *answer == yes_label;
    }

    // Long messages: a resizable window with the text in a scrolled area.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* text = new QPlainTextEdit(&dialog);
    text->setPlainText(message);
    text->setReadOnly(true);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->document()->setDocumentMargin(6);
    ThemeManager::apply_style(text, "primary");
    const QFontMetrics metrics(text->font());
    text->setMinimumSize(std::max(1, width) * metrics.averageCharWidth(),
                         scrolled_text_lines(message) * metrics.lineSpacing() + 12 + 2 * text->frameWidth());
    layout->addWidget(text, 1);
    layout->addSpacing(10);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->setSpacing(6);
    auto* yes = new QPushButton(yes_label, &dialog);
    auto* no = new QPushButton(no_label, &dialog);
    ThemeManager::apply_style(yes, "primary");
    ThemeManager::apply_style(no, "secondary");
    row->addWidget(yes);
    row->addWidget(no);
    layout->addLayout(row);
    bool result = false;
    QObject::connect(yes, &QPushButton::clicked, &dialog, [&] {
        result = true;
        dialog.accept();
    });
    QObject::connect(no, &QPushButton::clicked, &dialog, &QDialog::reject);
    run_build_hook(&dialog);
    if (configure)
        configure(&dialog);
    dialog.exec();
    return result;
}

std::optional<QString> MessageBoxUtils::show_parametrized_dialog(const QString& title, const QString& message,
                                                                 const QStringList& buttons, const QString& icon,
                                                                 QWidget* parent, int width)
{
    std::vector<Button> parsed;
    QStringList labels;
    for (const QString& button : buttons) {
        auto [label, style] = split_button(button);
        parsed.push_back({label, style});
        labels << label;
    }
    DialogRequest request{DialogRequest::Kind::Parametrized, title, message, labels, icon, false, parent};
    if (state().answerer)
        return state().answerer(request);
    return run_message_dialog(request, parsed, width, {});
}

void MessageBoxUtils::show_info(const QString& title, const QString& message, QWidget* parent)
{
    show_simple(DialogRequest::Kind::Information, QStringLiteral("information"), title, message, parent);
}

void MessageBoxUtils::show_warning(const QString& title, const QString& message, QWidget* parent)
{
    show_simple(DialogRequest::Kind::Warning, QStringLiteral("warning"), title, message, parent);
}

void MessageBoxUtils::show_error(const QString& title, const QString& message, QWidget* parent)
{
    show_simple(DialogRequest::Kind::Error, QStringLiteral("error"), title, message, parent);
}

void MessageBoxUtils::set_answerer(Answerer answerer)
{
    state().answerer = std::move(answerer);
}

MessageBoxUtils::Answerer MessageBoxUtils::answerer()
{
    return state().answerer;
}

void MessageBoxUtils::set_dialog_build_hook(BuildHook hook)
{
    state().build_hook = std::move(hook);
}

void MessageBoxUtils::set_catalogue(std::weak_ptr<const TranslationsModel> catalogue)
{
    state().catalogue = std::move(catalogue);
}

QString MessageBoxUtils::default_yes_label()
{
    const auto catalogue = state().catalogue.lock();
    return catalogue ? catalogue->text("yes", "S\u00ed") : QStringLiteral("S\u00ed");
}

QString MessageBoxUtils::default_no_label()
{
    const auto catalogue = state().catalogue.lock();
    return catalogue ? catalogue->text("no", "No") : QStringLiteral("No");
}

QString MessageBoxUtils::ok_label()
{
    // Qt's own text of its OK button, which its translations carry.
    return QCoreApplication::translate("QPlatformTheme", "OK");
}

ScopedDialogAnswerer::ScopedDialogAnswerer(MessageBoxUtils::Answerer answerer) : previous_(MessageBoxUtils::answerer())
{
    MessageBoxUtils::set_answerer(std::move(answerer));
}

ScopedDialogAnswerer::~ScopedDialogAnswerer()
{
    MessageBoxUtils::set_answerer(std::move(previous_));
}

}  // namespace merovan
