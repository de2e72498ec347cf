/*
 * Builds a list of labels that open with a failed or passed mark, rewrites those marks as the
 * password changes, and switches a line edit between masked and plain text. The map from
 * setup_password_validations ties rule names to labels and is handed back to validate_password,
 * which reads a rule's last state from the start of its label text, not from a separate flag. Both
 * gesture binders go through bind, whose event filter on the label calls toggle_field_visibility
 * with the caller's flag.
 */
#include "merovan/views/widgets/password_field_helpers.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>

#include <functional>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

const QString FAILED = QString::fromUtf8(PasswordFieldHelpers::MARK_FAILED);
const QString PASSED = QString::fromUtf8(PasswordFieldHelpers::MARK_PASSED);

// Runs on presses and/or releases of the left button over a label.
class LabelPointerHook : public QObject {
public:
    // The label is the parent, so the hook is destroyed with it and needs no other owner.
    LabelPointerHook(QLabel* label, bool on_press, bool on_release, std::function<void()> fn)
        : QObject(label), on_press_(on_press), on_release_(on_release), fn_(std::move(fn))
    {
        label->installEventFilter(this);
        label->setCursor(Qt::PointingHandCursor);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        const auto type = event->type();
        if ((type == QEvent::MouseButtonPress && on_press_) || (type == QEvent::MouseButtonRelease && on_release_)) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                fn_();
        }
        // False passes the event on, so the label still handles it as usual.
        return false;
    }

private:
    bool on_press_;
    bool on_release_;
    std::function<void()> fn_;
};

void bind(QLineEdit* entry, QLabel* label, bool* visible, const TranslationsModel* translations, bool hold)
{
    if (!entry || !label || !visible || !translations)
        return;
    QPointer<QLineEdit> guard(entry);
    // With hold set, press and release both flip the flag: false turns true on the press and false
    // again on the release, so it must start false for the text to show while held. The entry may
    // be destroyed before the label, hence the guard; the flag and the catalogue have none.
    new LabelPointerHook(label, true, hold, [guard, label, visible, translations] {
        if (guard)
            PasswordFieldHelpers::toggle_field_visibility(guard, label, *visible, *translations);
    });
}

}  // namespace

PasswordFieldHelpers::RequirementLabels PasswordFieldHelpers::setup_password_validations(
    const PasswordValidator& validator, QWidget* frame)
{
    RequirementLabels labels;
    if (!frame)
        return labels;
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    // A frame that has a layout of another kind keeps it: the labels are then created and returned
    // but placed in no cell.
    if (!grid && !frame->layout())
        grid = new QGridLayout(frame);
    int row = 0;
    for (const auto& [rule, text] : validator.get_validation_messages()) {
        auto* label = new QLabel(FAILED + QLatin1Char(' ') + text, frame);
        label->setObjectName(QStringLiteral("requirement_") + QString::fromStdString(rule));
        label->setContentsMargins(5, 2, 5, 2);
        // One line each: a wrapped label in a left-aligned cell is cut to its first line.
        label->setWordWrap(false);
        ThemeManager::apply_style(label, "danger");
        if (grid)
            grid->addWidget(label, row++, 0, Qt::AlignLeft);
        // The frame owns the label; the map merely borrows it and must not be used after the frame
        // is gone.
        labels[rule] = label;
    }
    return labels;
}

void PasswordFieldHelpers::validate_password(const PasswordValidator& validator, const RequirementLabels& labels,
                                             const QString& password, const PasswordValidator::Context& context)
{
    if (password.isEmpty()) {
        for (const auto& [rule, label] : labels) {
            const QString text = label->text();
            const qsizetype blank = text.indexOf(QLatin1Char(' '));
            // Cutting after the first blank drops whichever mark stands there and keeps the
            // requirement text whole.
            label->setText(FAILED + QLatin1Char(' ') + (blank >= 0 ? text.mid(blank + 1) : text));
            ThemeManager::apply_style(label, "danger");
        }
        return;
    }
    for (const auto& [rule, ok] : validator.get_validation_status(password, context)) {
        const auto it = labels.find(rule);
        if (it == labels.end() || !it->second)
            continue;
        QLabel* label = it->second;
        const QString text = label->text();
        // The mark at the front tells the last result, so an unchanged rule costs no restyling.
        // For a rule now met, "❌ abc" loses its one-character mark, leaving " abc", and becomes "✅
        // abc"; the blank is kept for the next pass.
        if (ok && text.startsWith(FAILED)) {
            label->setText(PASSED + text.mid(FAILED.size()));
            ThemeManager::apply_style(label, "success");
        } else if (!ok && text.startsWith(PASSED)) {
            label->setText(FAILED + text.mid(PASSED.size()));
            ThemeManager::apply_style(label, "danger");
        }
    }
}

void PasswordFieldHelpers::toggle_field_visibility(QLineEdit* entry, QLabel* label, bool& visible,
                                                   const TranslationsModel& translations)
{
    // The flag still holds the state before the call here; it is flipped last.
    if (visible) {
        entry->setEchoMode(QLineEdit::Password);
        if (label)
            label->setText(translations.text("show"));
    } else {
        entry->setEchoMode(QLineEdit::Normal);
        if (label)
            label->setText(translations.text("hide"));
    }
    visible = !visible;
}

void PasswordFieldHelpers::bind_hold_to_show(QLineEdit* entry, QLabel* label, bool* visible,
                                             const TranslationsModel* translations)
{
    bind(entry, label, visible, translations, true);
}

void PasswordFieldHelpers::bind_click_to_toggle(QLineEdit* entry, QLabel* label, bool* visible,
                                                const TranslationsModel* translations)
{
    bind(entry, label, visible, translations, false);
}

}  // namespace merovan
