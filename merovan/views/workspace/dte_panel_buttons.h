#pragma once

#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace merovan {

class TranslationsModel;

// The panel buttons of the DTE workspace, five columns of equal width whose
// buttons follow the view: show/hide, annex, JSON/PDF toggle, copy, open
// file, the two extracts and, in the PDF view only, insert PDF. It also
// posts the annex menu and the extract menu below their buttons. UI thread only.
class DtePanelButtons : public QFrame {
    Q_OBJECT
public:
    // The category key -> label of the annex entries.
    using CategoryLabel = std::function<QString(const std::string& key)>;

    DtePanelButtons(QWidget* parent, std::shared_ptr<TranslationsModel> translations, CategoryLabel category_label);

    // The buttons of each view, in columns 0 to 4.
    void place_table_view();
    void place_json_view();
    // Makes the insert-PDF button (destroyed by leaving the PDF view).
    void place_pdf_view();
    void destroy_insert_pdf_button();
    // The show/hide button reads "Ocultar DTE" while a DTE is shown, else "Mostrar DTE".
    void set_showing_dte(bool showing);
    bool showing_dte() const { return showing_dte_; }
    // The toggle reads "PDF" (JSON state) or "JSON" (PDF state).
    void set_toggle_to_pdf(bool to_pdf);
    void set_extract_enabled(bool enabled);

    QPushButton* annex_button() const { return btn_annex_; }
    QPushButton* copy_button() const { return btn_copy_; }
    QPushButton* extract_button(const std::string& extract_type) const;

    // The annex menu: purchases, sales and invalidated cascades.
    void show_annex_menu(QWidget* button);
    // The extract menu: the month (its label) and the year (its label).
    void show_extract_menu(QWidget* button, const QString& month_label, const QString& year_label,
                           std::function<void(const std::string& period_type)> chosen);

signals:
    void show_hide_clicked();
    void toggle_clicked();
    void copy_clicked();
    void open_file_clicked();
    void extract_clicked(const std::string& extract_type);
    void insert_pdf_clicked();
    void annex_clicked();
    void annex_requested(const std::string& category, const std::string& annex, const std::string& title,
                         const std::optional<std::string>& mode);
    void invalidated_annex_requested();

private:
    void place(const std::vector<QPushButton*>& buttons);
    QString text(const char* key) const;

    std::shared_ptr<TranslationsModel> translations_;
    CategoryLabel category_label_;
    bool showing_dte_ = false;
    std::vector<QPointer<QPushButton>> placed_;
    QPointer<QPushButton> btn_show_hide_;
    QPointer<QPushButton> btn_annex_;
    QPointer<QPushButton> btn_toggle_;
    QPointer<QPushButton> btn_copy_;
    QPointer<QPushButton> btn_open_file_;
    QPointer<QPushButton> btn_extract_dtes_;
    QPointer<QPushButton> btn_extract_excel_;
    QPointer<QPushButton> btn_pdf_insert_;
};

}  // namespace merovan
