#include "merovan/views/workspace/dte_panel_buttons.h"

#include <QAction>
#include <QCursor>
#include <QGridLayout>
#include <QMenu>

#include <algorithm>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

QPoint below(QWidget* button)
{
    return button ? button->mapToGlobal(button->rect().bottomLeft()) : QCursor::pos();
}

}  // namespace

DtePanelButtons::DtePanelButtons(QWidget* parent, std::shared_ptr<TranslationsModel> translations,
                                 CategoryLabel category_label)
    : QFrame(parent), translations_(std::move(translations)), category_label_(std::move(category_label))
{
    setObjectName(QStringLiteral("panel_buttons"));
    auto* row = new QGridLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (int c = 0; c < 5; ++c)
        row->setColumnStretch(c, 1);
    auto make = [this](const char* name, const QString& label, const char* style) {
        auto* b = new QPushButton(label, this);
        b->setObjectName(QString::fromLatin1(name));
        ThemeManager::apply_style(b, style);
        return b;
    };
    btn_show_hide_ = make("btn_show_hide", QStringLiteral("\U0001F513 ") + text("show_dte"), "secondary");
    btn_annex_ =
        make("btn_annex", QStringLiteral("\U0001F4C4 ") + text("generate") + QStringLiteral(" CSV"), "secondary");
    btn_toggle_ = make("btn_toggle", QStringLiteral("\U0001F4F0 PDF"), "success");
    btn_copy_ = make("btn_copy", QStringLiteral("\U0001F4CB ") + text("copy") + QStringLiteral(" DTE"), "success");
    btn_open_file_ = make("btn_open_file", QStringLiteral("\U0001F4C2 ") + text("open_file"), "success");
    btn_extract_dtes_ =
        make("btn_extract_dtes", QStringLiteral("\U0001F4E4 ") + text("extract") + QStringLiteral(" DTEs"), "success");
    btn_extract_excel_ = make("btn_extract_excel",
                              QStringLiteral("\U0001F4CA ") + text("extract") + QStringLiteral(" Excel"), "success");
    connect(btn_show_hide_, &QPushButton::clicked, this, &DtePanelButtons::show_hide_clicked);
    connect(btn_annex_, &QPushButton::clicked, this, &DtePanelButtons::annex_clicked);
    connect(btn_toggle_, &QPushButton::clicked, this, &DtePanelButtons::toggle_clicked);
    connect(btn_copy_, &QPushButton::clicked, this, &DtePanelButtons::copy_clicked);
    connect(btn_open_file_, &QPushButton::clicked, this, &DtePanelButtons::open_file_clicked);
    connect(btn_extract_dtes_, &QPushButton::clicked, this, [this] { emit extract_clicked("dtes"); });
    connect(btn_extract_excel_, &QPushButton::clicked, this, [this] { emit extract_clicked("excel"); });
    for (QPushButton* b : {btn_show_hide_.data(), btn_annex_.data(), btn_toggle_.data(), btn_copy_.data(),
                           btn_open_file_.data(), btn_extract_dtes_.data(), btn_extract_excel_.data()})
        b->hide();
}

QString DtePanelButtons::text(const char* key) const
{
    return translations_->text(key);
}

void DtePanelButtons::place(const std::vector<QPushButton*>& buttons)
{
    auto* row = static_cast<QGridLayout*>(layout());
    for (const QPointer<QPushButton>& b : placed_) {
        if (!b)
            continue;
        row->removeWidget(b);
        b->hide();
    }
    placed_.clear();
    int column = 0;
    for (QPushButton* b : buttons) {
        if (!b)
            continue;
        row->addWidget(b, 0, column++);
        b->show();
        placed_.emplace_back(b);
    }
}

void DtePanelButtons::place_table_view()
{
    place({btn_show_hide_, btn_annex_, btn_open_file_, btn_extract_dtes_, btn_extract_excel_});
}

void DtePanelButtons::place_json_view()
{
    place({btn_show_hide_, btn_toggle_, btn_copy_, btn_open_file_});
}

void DtePanelButtons::place_pdf_view()
{
    btn_pdf_insert_ = new QPushButton(QStringLiteral("\u2795 ") + text("insert_pdf"), this);
    btn_pdf_insert_->setObjectName(QStringLiteral("btn_pdf_insert"));
    connect(btn_pdf_insert_, &QPushButton::clicked, this, &DtePanelButtons::insert_pdf_clicked);
    place({btn_show_hide_, btn_toggle_, btn_pdf_insert_, btn_open_file_});
}

void DtePanelButtons::destroy_insert_pdf_button()
{
    if (btn_pdf_insert_) {
        placed_.erase(std::remove(placed_.begin(), placed_.end(), QPointer<QPushButton>(btn_pdf_insert_)),
                      placed_.end());
        delete btn_pdf_insert_.data();
    }
    btn_pdf_insert_ = nullptr;
}

void DtePanelButtons::set_showing_dte(bool showing)
{
    showing_dte_ = showing;
    btn_show_hide_->setText(showing ? QStringLiteral("\U0001F512 ") + text("hide_dte")
                                    : QStringLiteral("\U0001F513 ") + text("show_dte"));
}

void DtePanelButtons::set_toggle_to_pdf(bool to_pdf)
{
    btn_toggle_->setText(to_pdf ? QStringLiteral("\U0001F4F0 PDF") : QStringLiteral("\U0001F4DC JSON"));
}

void DtePanelButtons::set_extract_enabled(bool enabled)
{
    if (btn_extract_dtes_)
        btn_extract_dtes_->setEnabled(enabled);
    if (btn_extract_excel_)
        btn_extract_excel_->setEnabled(enabled);
}

QPushButton* DtePanelButtons::extract_button(const std::string& extract_type) const
{
    return extract_type == "dtes" ? btn_extract_dtes_.data() : btn_extract_excel_.data();
}

void DtePanelButtons::show_annex_menu(QWidget* button)
{
    auto* menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("annex_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto entry = [&](QMenu* cascade, const QString& label, const char* name, std::string category, std::string annex,
                     std::optional<std::string> mode, QString title) {
        QAction* action = cascade->addAction(label);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, category, annex, mode, title] {
            emit annex_requested(category, annex, title.toStdString(), mode);
        });
    };
    QMenu* purchases = menu->addMenu(text("purchases"));
    purchases->setObjectName(QStringLiteral("annex_purchases"));
    const QString purchases_label = category_label_("_purchases");
    entry(purchases, purchases_label, "annex_purchases_purchases", "_purchases", "_purchases", std::nullopt,
          purchases_label);
    entry(purchases, text("excluded_subject_box_66"), "annex_excluded_subjects", "_other_purchases",
          "excluded_subjects", std::nullopt, text("excluded_subject_box_66"));
    entry(purchases, text("account_advance_2pct_box_161"), "annex_purchases_advance", "_purchases",
          "advance_to_account_2_percent", std::nullopt, text("account_advance_2pct_box_161"));
    entry(purchases, text("vat_withholding_1pct_box_162"), "annex_purchases_withholding", "_purchases",
          "vat_withholding_1_percent", std::nullopt, text("vat_withholding_1pct_box_162"));
    entry(purchases, text("vat_perception_1pct_box_163"), "annex_purchases_perception", "_purchases",
          "vat_perception_1_percent", std::nullopt, text("vat_perception_1pct_box_163"));
    menu->addSeparator();
    QMenu* sales = menu->addMenu(text("sales"));
    sales->setObjectName(QStringLiteral("annex_sales"));
    const QString contributor = category_label_("_sales_contributor");
    const QString consumer = category_label_("_consumer_sales");
    entry(sales, contributor, "annex_sales_contributor", "_sales_contributor", "_sales_contributor", std::nullopt,
          contributor);
    entry(sales, consumer + QLatin1Char(' ') + text("consolidated"), "annex_consumer_consolidated", "_consumer_sales",
          "_consumer_sales", std::string("consolidated"), consumer);
    entry(sales, consumer + QLatin1Char(' ') + text("detailed"), "annex_consumer_detailed", "_consumer_sales",
          "_consumer_sales", std::string("detailed"), consumer);
    entry(sales, text("third_party_taxed_sales_box_108"), "annex_third_party", "_sales_contributor",
          "sales_for_domiciled_third_parties", std::nullopt, text("third_party_taxed_sales_box_108"));
    entry(sales, text("vat_perception_1pct_box_169"), "annex_sales_perception", "_sales_contributor",
          "vat_perception_1_percent", std::nullopt, text("vat_perception_1pct_box_169"));
    entry(sales, text("vat_withholding_1pct_domiciled_third_parties_box_170"), "annex_sales_withholding_1",
          "_sales_contributor", "vat_withholding_1_percent", std::nullopt,
          text("vat_withholding_1pct_domiciled_third_parties_box_170"));
    entry(sales, text("account_advance_2pct_box_171"), "annex_sales_advance", "_sales_contributor",
          "advance_to_account_2_percent", std::nullopt, text("account_advance_2pct_box_171"));
    entry(sales, text("vat_withholding_13pct_box_172"), "annex_sales_withholding_13", "_sales_contributor",
          "vat_withholding_13_percent", std::nullopt, text("vat_withholding_13pct_box_172"));
    menu->addSeparator();
    QMenu* invalidated = menu->addMenu(text("invalidated"));
    invalidated->setObjectName(QStringLiteral("annex_invalidated"));
    QAction* invalid = invalidated->addAction(text("invalidated"));
    invalid->setObjectName(QStringLiteral("annex_invalidated_entry"));
    connect(invalid, &QAction::triggered, this, &DtePanelButtons::invalidated_annex_requested);
    menu->popup(below(button));
}

void DtePanelButtons::show_extract_menu(QWidget* button, const QString& month_label, const QString& year_label,
                                        std::function<void(const std::string& period_type)> chosen)
{
    auto* menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("extract_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* month_action = menu->addAction(QStringLiteral("\U0001F4C5 ") + text("extract_month") +
                                            QStringLiteral(" (") + month_label + QStringLiteral(")"));
    month_action->setObjectName(QStringLiteral("extract_month"));
    connect(month_action, &QAction::triggered, this, [chosen] { chosen("month"); });
    menu->addSeparator();
    QAction* year_action = menu->addAction(QStringLiteral("\U0001F4C5 ") + text("extract_year") + QStringLiteral(" (") +
                                           year_label + QStringLiteral(")"));
    year_action->setObjectName(QStringLiteral("extract_year"));
    connect(year_action, &QAction::triggered, this, [chosen] { chosen("year"); });
    menu->popup(below(button));
}

}  // namespace merovan
