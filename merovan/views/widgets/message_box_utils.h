#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace merovan {

class TranslationsModel;

// What a dialog asks; handed to the answerer that tests install.
struct DialogRequest {
    enum class Kind { Question, Parametrized, Information, Warning, Error };
    Kind kind = Kind::Information;
    QString title;
    QString message;
    QStringList buttons;  // labels, in the order shown
    QString icon;         // "information", "warning", "error", "question" or empty
    bool scroll = false;  // the scrolled question window
    QWidget* parent = nullptr;
};

// The one dialog service of the program: every message box and question goes
// through it, so tests can answer them. Modal; UI thread only (workers post
// to the UI thread first).
class MessageBoxUtils {
public:
    // Gives the label of the button pressed, or nothing for a dialog closed otherwise.
    using Answerer = std::function<std::optional<QString>(const DialogRequest&)>;
    // Runs on every dialog window built here, before it is shown.
    using BuildHook = std::function<void(QWidget* dialog)>;
    using Configure = std::function<void(QWidget* dialog)>;

    // A modal yes/no question; true only when the yes button was pressed.
    // Without scroll: the message dialog with the question icon, wrapped at
    // width characters, buttons no ("secondary") then yes ("primary"). With
    // scroll: a resizable window with a read-only scrolled text of 5 to 8
    // lines and the buttons yes then no at the right; closing it is no.
    // configure receives the dialog window before it is shown. Labels left
    // empty are the catalogue's `yes` and `no` in its current language
    // ("Sí" and "No" while no catalogue is set).
    static bool show_question_dialog(const QString& title, const QString& message, QWidget* parent = nullptr,
                                     int width = 50, bool scroll = false, const Configure& configure = {},
                                     const QString& yes_label = {}, const QString& no_label = {});

    // A modal message dialog with the alert sound and the given buttons, each
    // "Label:style" ("Cancelar:secondary", "Reemplazar:danger"), in order;
    // the icon is "information", "warning", "error", "question" or none.
    // Gives the label pressed, or nothing when the dialog was closed otherwise.
    static std::optional<QString> show_parametrized_dialog(const QString& title, const QString& message,
                                                           const QStringList& buttons, const QString& icon = {},
                                                           QWidget* parent = nullptr, int width = 50);

    // Message boxes with one button, Qt's "OK" in the toolkit's language, and the alert sound.
    static void show_info(const QString& title, const QString& message, QWidget* parent = nullptr);
    static void show_warning(const QString& title, const QString& message, QWidget* parent = nullptr);
    static void show_error(const QString& title, const QString& message, QWidget* parent = nullptr);

    // The text-area height of the scrolled question: max(5, min(8, lines + 1)).
    static int scrolled_text_lines(const QString& message);
    // "Label:style" into its label and style (the style after the last ":"
    // when that names a style; else the whole text and an empty style).
    static std::pair<QString, QString> split_button(const QString& button);

    // Test seam: an answerer replaces every dialog; an empty one restores real dialogs.
    static void set_answerer(Answerer answerer);
    static Answerer answerer();
    static void set_dialog_build_hook(BuildHook hook);
    // The catalogue whose `yes` and `no` label the questions; kept weakly.
    static void set_catalogue(std::weak_ptr<const TranslationsModel> catalogue);
    // The labels a question gets when its caller names none.
    static QString default_yes_label();
    static QString default_no_label();
    // The label of the one button of a message box.
    static QString ok_label();
};

// Installs an answerer for its lifetime and restores the one before.
class ScopedDialogAnswerer {
public:
    explicit ScopedDialogAnswerer(MessageBoxUtils::Answerer answerer);
    ~ScopedDialogAnswerer();
    ScopedDialogAnswerer(const ScopedDialogAnswerer&) = delete;
    ScopedDialogAnswerer& operator=(const ScopedDialogAnswerer&) = delete;

private:
    MessageBoxUtils::Answerer previous_;
};

}  // namespace merovan
