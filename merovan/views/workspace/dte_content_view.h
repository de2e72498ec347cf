#pragma once

#include <QWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

namespace merovan {

class Session;
class TranslationsModel;

// A window that shows one DTE file's content as JSON indented by four,
// read-only, with the copy menu and "Guardar Como". The import window opens
// it from its results for a file of the download folder. It writes only to
// a file the user chooses. The object lives as long as its window.
class DTEContentView : public QObject {
    Q_OBJECT
public:
    // Text as it is, or bytes decoded as a DTE file is (its encoding found).
    using Content = std::variant<QString, QByteArray>;

    // Year, month, account and account map are accepted and not used (the
    // import window passes them). Builds and shows the window maximised,
    // titled with the generation code when given, else with the file name.
    DTEContentView(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translation_model,
                   const QString& year, const QString& month, const std::optional<QString>& generation_code,
                   const QString& email_account, const Json& account_map, const std::optional<QString>& file_path,
                   const std::optional<Content>& content, const QString& file_name);
    ~DTEContentView() override;

    QWidget* window() const { return window_; }
    QPlainTextEdit* text_area() const { return text_; }
    // The parsed DTE, or nothing when the content did not parse.
    const std::optional<Json>& dte() const { return dte_; }
    const QString& file_name() const { return file_name_; }

    // The copy menu of the window, with "Guardar Como" added for the context click.
    QMenu* build_copy_menu(bool with_save_as);
    void save_as();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load_text(const std::optional<QString>& file_path, const std::optional<Content>& content);

    Session& session_;
    std::shared_ptr<TranslationsModel> translations_;
    QPointer<QWidget> window_;
    QPointer<QPlainTextEdit> text_;
    QPointer<QPushButton> copy_button_;
    std::optional<Json> dte_;
    QString file_name_;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
