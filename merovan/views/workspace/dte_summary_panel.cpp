/*
 * Turns a month's or a year's purchase and sales totals into a scrollable dashboard with a title,
 * three amount cards and a grid of bar charts. A render call stores its input as a context,
 * start_render copies that context with the DTE selections and texts to a worker, and
 * finish_render puts the computed result on screen in the UI thread. A generation counter decides
 * which result may still be shown, so an overtaken render never replaces a newer one. An overlay
 * covers the frame from the start of a render until its charts have been sized. The settings
 * dialog edits the two selections, and saving it renders the stored context again.
 */
#include "merovan/views/workspace/dte_summary_panel.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/ui_thread.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "dte_summary_panel")

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The color is taken by value, so the caller's palette entry keeps its own alpha.
QColor with_opacity(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Maps each code of the table to 1 when its text is exactly "1" and to 0 otherwise, so
// switched-off codes stay present in the object instead of being left out.
Json selection_of(const CodeTable& table)
{
    Json out = Json::object();
    for (const CodeEntry& e : table.entries())
        out[std::string(e.code)] = e.text == "1" ? 1 : 0;
    return out;
}

// Texts drawn next to bars, kept in place whenever the plot area moves.
class BarTexts : public QObject {
public:
    struct Text {
        QGraphicsSimpleTextItem* item;
        QPointF value;  // in the series' coordinates
        bool above;     // above a vertical bar; else at the end of a horizontal one
    };

    // The chart becomes the parent of this object, so both end together and callers can create it
    // with new and drop the pointer. The signal re-places the texts after each layout change,
    // since their positions are plain pixels that the chart does not update itself.
    BarTexts(QChart* chart, QAbstractSeries* series) : QObject(chart), chart_(chart), series_(series)
    {
        connect(chart, &QChart::plotAreaChanged, this, &BarTexts::place);
    }
    // The text item is a graphics child of the chart, which deletes it; texts_ keeps only a plain
    // pointer. The item is not positioned here but by place(), when the plot area next changes.
    void add(const QString& text, QPointF value, bool above, const QFont& font, const QColor& color)
    {
        auto* item = new QGraphicsSimpleTextItem(text, chart_);
        item->setFont(font);
        item->setBrush(color);
        // Raised above the chart's own items so that bars and grid lines do not cover the text.
        item->setZValue(10);
        texts_.push_back({item, value, above});
    }
    // Converts each value to chart pixels and offsets it by the size of its text. With a bar end
    // at (100, 200) and a text of 40 by 12, a text above goes to (80, 184), centred with a gap of
    // 4, and a text at the side goes to (102, 194).
    void place()
    {
        for (Text& t : texts_) {
            const QPointF at = chart_->mapToPosition(t.value, series_);
            const QRectF box = t.item->boundingRect();
            if (t.above)
                t.item->setPos(at.x() - box.width() / 2, at.y() - box.height() - 4);
            else
                t.item->setPos(at.x() + 2, at.y() - box.height() / 2);
        }
    }

private:
    QChart* chart_;
    QAbstractSeries* series_;
    std::vector<Text> texts_;
};

// What a month's and a year's render share: the totals, the top lists and
// the four tables by DTE type (a value that is no object is an empty table).
SummaryRenderContext summary_context(std::string mode, const std::string& year, double purchases, double sales,
                                     std::vector<NamedAmount> top_suppliers, std::vector<NamedAmount> top_customers,
                                     Json purchases_by_dte_type, Json sales_by_dte_type, Json suppliers_by_dte_type,
                                     Json customers_by_dte_type)
{
    // Moves the value out of the parameter when it is an object, so the large tables are not
    // copied. Null, arrays or scalars become an empty object, which lets later code iterate
    // without checking the type.
    const auto table = [](Json& value) { return value.is_object() ? std::move(value) : Json::object(); };
    SummaryRenderContext context;
    context.mode = std::move(mode);
    context.year = year;
    context.purchases = purchases;
    context.sales = sales;
    context.top_suppliers = std::move(top_suppliers);
    context.top_customers = std::move(top_customers);
    context.purchases_by_dte_type = table(purchases_by_dte_type);
    context.sales_by_dte_type = table(sales_by_dte_type);
    context.suppliers_by_dte_type = table(suppliers_by_dte_type);
    context.customers_by_dte_type = table(customers_by_dte_type);
    return context;
}

}  // namespace

// The panel and its frame are both children of the given parent, and the visible widgets hang
// below the frame. The translations pointer must not be null because it is dereferenced during
// construction. Both selections start from the default tables.
DteSummaryPanel::DteSummaryPanel(QWidget* parent, Session& session,
                                 std::shared_ptr<TranslationsModel> translation_model)
    : QObject(parent),
      session_(session),
      translations_(std::move(translation_model)),
      purchases_selection_(selection_of(SUMMARY_PURCHASES_DTE_SELECTION)),
      sales_selection_(selection_of(SUMMARY_SALES_DTE_SELECTION)),
      geometry_(&session)
{
    const TranslationsModel& t = *translations_;
    const int base = session_.font_manager().get_base_size();
    // The three chart font sizes scale with the base size: 11 gives 11, 9 and 8 after truncation.
    // The floor of 1 is needed because QFont rejects a point size of zero or less.
    title_size_ = std::max(1, static_cast<int>(base * 1.0));
    label_size_ = std::max(1, static_cast<int>(base * 0.82));
    tick_size_ = std::max(1, static_cast<int>(base * 0.73));

    frame_ = new QFrame(parent);
    frame_->setObjectName(QStringLiteral("dte_summary_panel"));
    // Lets eventFilter keep the overlay as large as the frame, which no layout does, since the
    // overlay is placed by hand.
    frame_->installEventFilter(this);
    auto* frame_grid = new QGridLayout(frame_);
    frame_grid->setContentsMargins(0, 0, 0, 0);
    canvas_ = new QScrollArea(frame_);
    canvas_->setObjectName(QStringLiteral("summary_canvas"));
    canvas_->setWidgetResizable(true);
    canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_->setStyleSheet(QStringLiteral("QScrollArea#summary_canvas { background: white; }"));
    // The viewport is watched rather than the scroll area because its size is the space really
    // visible, and the charts are sized from it.
    canvas_->viewport()->installEventFilter(this);
    frame_grid->addWidget(canvas_, 0, 0);
    // Created without a parent because setWidget hands ownership to the scroll area.
    inner_ = new QWidget();
    inner_->setObjectName(QStringLiteral("summary_inner"));
    canvas_->setWidget(inner_);
    auto* grid = new QGridLayout(inner_);

    auto* header = new QFrame(inner_);
    header->setObjectName(QStringLiteral("summary_header"));
    ThemeManager::apply_style(header, "primary");
    header->setStyleSheet(QStringLiteral("QFrame#summary_header { background: #2c3e50; }"));
    auto* header_row = new QHBoxLayout(header);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("summary_title"));
    title_->setFont(session_.font_manager().get_font("xlarge", "bold"));
    title_->setStyleSheet(QStringLiteral("color: white; background: #2c3e50;"));
    header_row->addWidget(title_, 1);
    settings_button_ = new QPushButton(t.text("chart_settings"), header);
    settings_button_->setObjectName(QStringLiteral("chart_settings"));
    ThemeManager::apply_style(settings_button_, "light");
    connect(settings_button_, &QPushButton::clicked, this, &DteSummaryPanel::open_chart_settings);
    header_row->addWidget(settings_button_);
    grid->addWidget(header, 0, 0, 1, 3);

    const char* titles[] = {"\U0001F4E6 ", "\U0001F4B0 ", "\U0001F4C8 "};
    const char* keys[] = {"purchases", "sales", "net_margin"};
    const char* styles[] = {"danger", "success", "info"};
    // The card order is fixed: index 0 is purchases, 1 is sales and 2 is the margin. set_kpis,
    // eventFilter and the text getters address kpi_values_ by these same indexes.
    for (int i = 0; i < 3; ++i) {
        auto* card = new QFrame(inner_);
        card->setObjectName(QStringLiteral("kpi_") + QString::fromLatin1(keys[i]));
        card->setFrameShape(QFrame::StyledPanel);
        card->setFrameShadow(QFrame::Raised);
        ThemeManager::apply_style(card, styles[i]);
        auto* column = new QVBoxLayout(card);
        auto* label = new QLabel(QString::fromUtf8(titles[i]) + t.text(keys[i]), card);
        label->setFont(session_.font_manager().get_font("medium", "bold"));
        column->addWidget(label);
        kpi_values_[i] = new QLabel(i == 2 ? QStringLiteral("+$0") : QStringLiteral("$0"), card);
        kpi_values_[i]->setObjectName(QStringLiteral("kpi_value_") + QString::fromLatin1(keys[i]));
        kpi_values_[i]->setFont(session_.font_manager().get_font("xxlarge", "bold"));
        // Reserves room for fifteen average characters, so swapping the short amount for the exact
        // one on hover is less likely to shift the layout.
        kpi_values_[i]->setMinimumWidth(kpi_values_[i]->fontMetrics().averageCharWidth() * 15);
        // Enter and Leave on the label drive the switch between exact and short amounts in
        // eventFilter.
        kpi_values_[i]->installEventFilter(this);
        column->addWidget(kpi_values_[i]);
        grid->addWidget(card, 1, i);
        grid->setColumnStretch(i, 1);
    }
    chart_area_ = new QWidget(inner_);
    chart_area_->setObjectName(QStringLiteral("summary_chart_area"));
    // Keeps the chart row from collapsing while no figure is embedded.
    chart_area_->setMinimumHeight(200);
    auto* area = new QGridLayout(chart_area_);
    area->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(chart_area_, 2, 0, 1, 3);
    grid->setRowStretch(2, 1);
}

DteSummaryPanel::~DteSummaryPanel() = default;

DashboardTexts DteSummaryPanel::texts() const
{
    const TranslationsModel& t = *translations_;
    DashboardTexts out;
    // Spanish is the fallback when the model reports no language.
    out.language = t.language().empty() ? "es" : t.language();
    out.financial_dashboard = t.get_translation("financial_dashboard");
    out.annual_financial_dashboard = t.get_translation("annual_financial_dashboard");
    out.comparative_analysis = t.get_translation("comparative_analysis");
    out.monthly_comparison = t.get_translation("monthly_comparison");
    out.purchases = t.get_translation("purchases");
    out.sales = t.get_translation("sales");
    out.top_suppliers = t.get_translation("top_suppliers");
    out.top_customers = t.get_translation("top_customers");
    return out;
}

ChartColors DteSummaryPanel::chart_colors() const
{
    ChartColors out;
    // Without colors for the current theme, the defaults of ChartColors stay in force. The grid
    // color is not taken from the theme in either case.
    if (const auto colors = ThemeManager::colors(ThemeManager::current_theme())) {
        out.purchases = colors->danger;
        out.sales = colors->success;
        out.background = colors->bg;
        out.foreground = colors->fg;
    }
    return out;
}

// Only stores the selections. The charts on screen stay as they are until the next render takes
// its copies.
void DteSummaryPanel::set_selections(Json purchases, Json sales)
{
    purchases_selection_ = std::move(purchases);
    sales_selection_ = std::move(sales);
}

// Replaces the stored context, which is kept after the render so that saving the chart settings
// can draw the same month again without new data from the caller.
void DteSummaryPanel::render_month(const std::string& year, const std::string& month, double purchases, double sales,
                                   std::vector<NamedAmount> top_suppliers, std::vector<NamedAmount> top_customers,
                                   Json purchases_by_dte_type, Json sales_by_dte_type, Json suppliers_by_dte_type,
                                   Json customers_by_dte_type)
{
    context_ = summary_context("month", year, purchases, sales, std::move(top_suppliers), std::move(top_customers),
                               std::move(purchases_by_dte_type), std::move(sales_by_dte_type),
                               std::move(suppliers_by_dte_type), std::move(customers_by_dte_type));
    // The month is set here because the shared builder fills only what both modes have in common.
    context_->month = month;
    start_render();
}

void DteSummaryPanel::render_year(const std::string& year, double purchases, double sales,
                                  std::map<int, MonthSummary> monthly_data, std::vector<NamedAmount> top_suppliers,
                                  std::vector<NamedAmount> top_customers, Json purchases_by_dte_type,
                                  Json sales_by_dte_type, Json suppliers_by_dte_type, Json customers_by_dte_type)
{
    context_ = summary_context("year", year, purchases, sales, std::move(top_suppliers), std::move(top_customers),
                               std::move(purchases_by_dte_type), std::move(sales_by_dte_type),
                               std::move(suppliers_by_dte_type), std::move(customers_by_dte_type));
    // Only the year mode carries figures per month.
    context_->monthly_data = std::move(monthly_data);
    start_render();
}

// Runs in the UI thread: it copies everything the worker needs, covers the frame, and leaves the
// computing to a worker. The result comes back through finish_render.
void DteSummaryPanel::start_render()
{
    // Without an earlier render_month or render_year there is nothing to draw, for instance when
    // settings are saved on a fresh panel.
    if (!context_)
        return;
    // Each render gets its own number. If render 4 starts while 3 is still computing, generation_
    // is 4 when result 3 arrives, and finish_render drops it.
    const int generation = ++generation_;
    // Snapshots: the worker sees only copies.
    auto context = std::make_shared<const SummaryRenderContext>(*context_);
    Json purchases = purchases_selection_;
    Json sales = sales_selection_;
    DashboardTexts snapshot = texts();
    show_overlay();
    // Disabled for the duration of the render; finish_render enables it again, on the same path
    // that removes the overlay.
    settings_button_->setEnabled(false);
    QPointer<DteSummaryPanel> self(this);
    // A weak reference can be tested from the worker thread, whereas QPointer is checked only in
    // the UI thread, where the panel's QObject lives.
    std::weak_ptr<int> alive = alive_;
    WorkerRegistry::instance().start(
        "dashboard render",
        [self, alive, generation, context, purchases = std::move(purchases), sales = std::move(sales),
         snapshot = std::move(snapshot)](std::stop_token) {
            Result<DashboardResult> computed = DashboardFigures::compute(*context, purchases, sales, snapshot);
            if (!computed)
                qCWarning(lc).noquote() << "The dashboard figures failed:" << QString::fromStdString(computed.message());
            // A failed computation is passed on as a default result rather than dropped, because
            // finish_render must still run to end the render.
            DashboardResult result = computed ? std::move(computed).value() : DashboardResult{};
            // Spares the post when the panel is already gone. The posted function checks again, as
            // the panel may be destroyed while the call waits in the queue.
            if (alive.expired())
                return;
            // Widgets may be touched only in the UI thread, so the result is moved there instead
            // of being applied in the worker.
            UiThread::post(
                [self, alive, generation, result = std::move(result)]() mutable {
                    if (self && !alive.expired())
                        self->finish_render(generation, std::move(result));
                });
        });
}

void DteSummaryPanel::finish_render(int generation, DashboardResult result)
{
    // An overtaken result changes nothing on screen and leaves the settings button disabled, but
    // the signal still goes out with false so that a listener hears about each finished
    // generation.
    if (generation != generation_) {
        // Overtaken: the newer render keeps the overlay.
        emit render_finished(generation, false);
        return;
    }
    // Must come before set_kpis: clear() switches the hover texts off and set_kpis switches them
    // on again. It also removes the old figure before embed() stores a new one.
    clear();
    title_->setText(qs(result.title));
    set_kpis(result.purchases, result.sales, result.margin);
    // Stored before any sizing runs, because _resize_figure_to_viewport reads the number of charts
    // from it to choose the minimum height.
    last_result_ = result;
    if (result.has_figure()) {
        embed(result);
        QPointer<DteSummaryPanel> self(this);
        // Sizing is repeated at 10, 100 and 200 ms because the layout may settle only after the
        // new widgets have passed through the event loop. A repeat that finds the same target size
        // returns early, so it costs little.
        QTimer::singleShot(10, this, [this] { _resize_figure_to_viewport(true); });
        QTimer::singleShot(100, this, [this] { _resize_figure_to_viewport(true); });
        // The overlay stays until this last sizing, which hides the charts while they change size.
        QTimer::singleShot(200, this, [this, generation] {
            _resize_figure_to_viewport(true);
            // A newer render may have started within these 200 ms. The overlay then belongs to
            // that render and the button must stay disabled.
            if (generation != generation_)
                return;
            hide_overlay();
            settings_button_->setEnabled(true);
        });
        QTimer::singleShot(250, this, [this] {
            if (inner_)
                inner_->updateGeometry();
        });
    } else {
        hide_overlay();
        settings_button_->setEnabled(true);
    }
    // Sent at once, so with a figure the overlay is still up and the settings button still
    // disabled when listeners receive it; both change in the 200 ms timer.
    emit render_finished(generation, true);
}

void DteSummaryPanel::show_overlay()
{
    // Two renders in a row would otherwise stack overlays. Deleting a null pointer is harmless, so
    // the first call needs no check.
    delete overlay_.data();
    overlay_ = new QFrame(frame_);
    overlay_->setObjectName(QStringLiteral("summary_overlay"));
    overlay_->setAutoFillBackground(true);
    overlay_->setGeometry(frame_->rect());
    auto* center = new QGridLayout(overlay_);
    auto* card = new QFrame(overlay_);
    ThemeManager::apply_style(card, "secondary");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(40, 25, 40, 25);
    auto* label = new QLabel(translations_->text("loading_summary"), card);
    label->setFont(session_.font_manager().get_font("large", "bold"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    auto* bar = new QProgressBar(card);
    // An empty range makes QProgressBar show a busy animation, as the length of the work is not
    // known.
    bar->setRange(0, 0);
    bar->setFixedWidth(250);
    bar->setTextVisible(false);
    ThemeManager::apply_style(bar, "info.Striped.Horizontal.TProgressbar");
    column->addWidget(bar, 0, Qt::AlignCenter);
    center->addWidget(card, 0, 0, Qt::AlignCenter);
    overlay_->show();
    // Raised above the canvas, which is a sibling inside the same frame.
    overlay_->raise();
    // On screen before the work starts.
    overlay_->repaint();
}

void DteSummaryPanel::hide_overlay()
{
    delete overlay_.data();
    overlay_ = nullptr;
}

bool DteSummaryPanel::overlay_visible() const
{
    // Tests isHidden rather than isVisible, so the answer is true after show() even when the
    // window around the panel is not on screen itself.
    return overlay_ && !overlay_->isHidden();
}

bool DteSummaryPanel::settings_enabled() const
{
    return settings_button_ && settings_button_->isEnabled();
}

QString DteSummaryPanel::title_text() const
{
    return title_->text();
}

QString DteSummaryPanel::purchases_text() const
{
    return kpi_values_[0]->text();
}

QString DteSummaryPanel::sales_text() const
{
    return kpi_values_[1]->text();
}

QString DteSummaryPanel::margin_text() const
{
    return kpi_values_[2]->text();
}

void DteSummaryPanel::set_kpis(double purchases, double sales, double margin)
{
    // The raw amounts are kept because eventFilter formats them again on hover; the exact value
    // could not be recovered from the short text.
    kpi_amounts_[0] = purchases;
    kpi_amounts_[1] = sales;
    kpi_amounts_[2] = margin;
    kpi_values_[0]->setText(qs(DashboardFigures::kpi_short(purchases)));
    kpi_values_[1]->setText(qs(DashboardFigures::kpi_short(sales)));
    // Zero counts as positive and gets a plus sign, matching the initial "+$0". For a negative
    // margin the sign is left to kpi_short.
    kpi_values_[2]->setText((margin >= 0 ? QStringLiteral("+") : QString()) + qs(DashboardFigures::kpi_short(margin)));
    hover_bound_ = true;
}

// Deletes the figure with its views and charts. The remembered size is reset too, otherwise a new
// figure with the same target would be taken as already sized and keep its initial size.
void DteSummaryPanel::clear()
{
    delete chart_widget_.data();
    chart_widget_ = nullptr;
    hover_bound_ = false;
    last_target_ = QSize();
}

// Lists the charts of the current figure, or nothing when none is embedded. The views own them, so
// the pointers are valid only until the next clear().
std::vector<QChart*> DteSummaryPanel::charts() const
{
    std::vector<QChart*> out;
    if (!chart_widget_)
        return out;
    for (QChartView* view : chart_widget_->findChildren<QChartView*>())
        out.push_back(view->chart());
    return out;
}

namespace {

struct ChartFonts {
    QFont tick;
    QFont label;
    QFont small_bold;
};

QValueAxis* value_axis(double low, double high, const QFont& tick_font, const ChartColors& colors)
{
    auto* axis = new QValueAxis();
    axis->setRange(low, high);
    // Ticks on round amounts from 0 ($25,000, $50,000, ...), about five of them.
    const double raw = (high - low) / 5.0;
    // An empty or inverted range would break the logarithm below, so the axis then keeps its
    // default ticks.
    if (raw > 0) {
        // Rounds a fifth of the range to 1, 2, 5 or 10 times a power of ten. For 0 to 115,000 the
        // raw step is 23,000, the magnitude 10,000 and f 2.3, which gives a step of 20,000 and
        // ticks from 0 to 100,000.
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        const double f = raw / magnitude;
        const double step = (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * magnitude;
        axis->setTickType(QValueAxis::TicksDynamic);
        // Counting ticks from 0 keeps a tick on the zero line even when the range starts at a
        // negative amount.
        axis->setTickAnchor(0);
        axis->setTickInterval(step);
    }
    axis->setLabelFormat(QStringLiteral("$%.0f"));
    axis->setLabelsFont(tick_font);
    axis->setLabelsBrush(colors.foreground);
    const QPen grid_pen(with_opacity(colors.grid, 0.3), 0.5, Qt::DashLine);
    axis->setGridLinePen(grid_pen);
    axis->setLinePen(QPen(colors.grid, 1.5));
    return axis;
}

QBarCategoryAxis* category_axis(const QStringList& labels, const QFont& tick_font, const ChartColors& colors)
{
    auto* axis = new QBarCategoryAxis();
    axis->append(labels);
    axis->setLabelsFont(tick_font);
    axis->setLabelsBrush(colors.foreground);
    axis->setGridLineVisible(false);
    axis->setLinePen(QPen(colors.grid, 1.5));
    return axis;
}

// Appends the values to the set as bars, widening [low, high] to hold them.
void append_bars(QBarSet* set, const std::vector<double>& values, double& low, double& high)
{
    // The callers start both bounds at 0, so the range contains zero and bars grow from a visible
    // base line.
    for (double v : values) {
        *set << v;
        high = std::max(high, v);
        low = std::min(low, v);
    }
}

// The two vertical charts: the month's purchases and sales, or the year's months side by side.
void fill_vertical_chart(QChart* chart, const ChartDescriptor& d, const ChartColors& colors, const ChartFonts& fonts)
{
    auto* series = new QBarSeries();
    QStringList labels;
    for (const std::string& l : d.labels)
        labels << qs(l);
    double high = 0;
    double low = 0;
    if (d.type == "grouped_single") {
        // Both amounts sit in one set so that they occupy two categories. A set has a single
        // color, so the second bar gets its own through the selection color.
        auto* set = new QBarSet(QString());
        append_bars(set, d.values, low, high);
        set->setColor(with_opacity(colors.purchases, 0.8));
        set->setBorderColor(with_opacity(colors.purchases, 0.8));
        // The second bar (sales) in its own colour.
        set->setSelectedColor(with_opacity(colors.sales, 0.8));
        // With fewer than two values there is no second bar to select.
        if (d.values.size() > 1)
            set->selectBar(1);
        series->append(set);
        series->setBarWidth(0.6);
    } else {
        auto* purchases = new QBarSet(qs(d.purchases_label));
        auto* sales = new QBarSet(qs(d.sales_label));
        append_bars(purchases, d.values_purchases, low, high);
        append_bars(sales, d.values_sales, low, high);
        purchases->setColor(with_opacity(colors.purchases, 0.8));
        purchases->setBorderColor(with_opacity(colors.purchases, 0.8));
        sales->setColor(with_opacity(colors.sales, 0.8));
        sales->setBorderColor(with_opacity(colors.sales, 0.8));
        series->append(purchases);
        series->append(sales);
        series->setBarWidth(0.7);
        // build_chart hides the legend for all charts; it is shown again here, where two sets
        // share each month and need telling apart.
        chart->legend()->show();
        chart->legend()->setAlignment(Qt::AlignTop);
        chart->legend()->setFont(fonts.tick);
        chart->legend()->setLabelColor(colors.foreground);
        chart->legend()->setBackgroundVisible(true);
        chart->legend()->setBrush(with_opacity(colors.background, 0.9));
    }
    // The series and each axis must belong to the chart before attachAxis can link them, so the
    // add calls come first. They also pass ownership to the chart.
    chart->addSeries(series);
    auto* x = category_axis(labels, fonts.tick, colors);
    // Slanted so that the labels of many months fit side by side.
    if (d.type == "grouped_annual")
        x->setLabelsAngle(-45);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    // Since low is at most 0 and high at least 0, this happens only when both are 0, with no
    // values or all of them zero. The axis then still gets a usable range of 0 to 1.15.
    if (high <= low)
        high = low + 1;
    // Leaves 15 percent above the tallest bar, where the amounts are drawn: a maximum of 200,000
    // gives an axis up to 230,000.
    auto* y = value_axis(low, high * 1.15, fonts.tick, colors);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // Amounts are written only above the two single bars; the annual chart relies on its axis and
    // legend. A bar's index is its x coordinate, as categories are one unit apart.
    if (d.type == "grouped_single") {
        auto* texts = new BarTexts(chart, series);
        for (std::size_t i = 0; i < d.values.size(); ++i)
            texts->add(qs(DashboardFigures::whole_dollars(d.values[i])), QPointF(static_cast<double>(i), d.values[i]),
                       true, fonts.label, colors.foreground);
    }
}

// The two horizontal charts: the first entry at the top.
void fill_horizontal_chart(QChart* chart, const ChartDescriptor& d, const ChartColors& colors, const ChartFonts& fonts)
{
    const bool breakdown = d.type == "dte_breakdown";
    const std::vector<NamedAmount>& items = breakdown ? d.entries : d.entities;
    // Any key other than "purchases" takes the sales color.
    const QColor color = d.key == "purchases" ? colors.purchases : colors.sales;
    auto* series = new QHorizontalBarSeries();
    auto* set = new QBarSet(QString());
    set->setColor(with_opacity(color, 0.8));
    set->setBorderColor(with_opacity(color, 0.8));
    QStringList labels;
    double high = 0;
    std::vector<double> shown;
    // A horizontal bar chart puts index 0 at the bottom, so the items are added backwards to bring
    // the first one to the top.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // The breakdown draws negative amounts as bars of their absolute size and shows the sign
        // only in the text: -500 becomes a bar of length 500 marked "-$500". The entity lists keep
        // the value as it is.
        const double value = breakdown ? std::fabs(it->second) : it->second;
        shown.push_back(value);
        *set << value;
        high = std::max(high, value);
        labels << (breakdown ? qs(DashboardFigures::truncate_label(it->first, 28, "\u2026"))
                             : qs(DashboardFigures::truncate_label(it->first, 25, "...")));
    }
    series->append(set);
    series->setBarWidth(0.6);
    chart->addSeries(series);
    auto* y = category_axis(labels, fonts.tick, colors);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // With no items, or none above zero, the axis would have no length, so 1 stands in as the
    // maximum.
    if (high <= 0)
        high = 1;
    // The axis starts at 0 and leaves free space at its right end for the texts; the breakdown
    // gets a little more.
    auto* x = value_axis(0, high * (breakdown ? 1.18 : 1.15), fonts.tick, colors);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* texts = new BarTexts(chart, series);
    std::size_t index = 0;
    // Walks the items in the same reverse order as above, so index matches both the bar's position
    // and its entry in shown.
    for (auto it = items.rbegin(); it != items.rend(); ++it, ++index) {
        QString text;
        if (breakdown)
            text = QStringLiteral(" ") + (it->second < 0 ? QStringLiteral("-") : QString()) + QStringLiteral("$") +
                   qs(DashboardFigures::grouped_whole(std::fabs(it->second)));
        else
            text = QStringLiteral(" $") + qs(DashboardFigures::grouped_whole(it->second));
        // A negative entity value would place the text left of the axis, so its anchor is held at
        // zero.
        texts->add(text, QPointF(std::max(0.0, shown[index]), static_cast<double>(index)), false, fonts.small_bold,
                   colors.foreground);
    }
}

}  // namespace

// Returns a chart without a parent; the QChartView built around it in embed() takes ownership.
// Everything common to all chart types is set here, and the fill functions add series, axes and
// texts.
QChart* DteSummaryPanel::build_chart(const ChartDescriptor& d, const ChartColors& colors) const
{
    auto* chart = new QChart();
    chart->setBackgroundBrush(colors.background);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    QFont title_font = session_.font_manager().get_body_font();
    title_font.setPointSize(title_size_);
    title_font.setBold(true);
    chart->setTitleFont(title_font);
    chart->setTitleBrush(colors.foreground);
    chart->setTitle(qs(d.title));
    chart->setPlotAreaBackgroundVisible(true);
    chart->setPlotAreaBackgroundBrush(colors.background);
    chart->setPlotAreaBackgroundPen(QPen(colors.grid, 1.5));
    chart->setLocalizeNumbers(true);
    // The fixed US locale groups thousands with commas on the axis whatever the system locale is,
    // so 25000 reads $25,000.
    chart->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    chart->legend()->hide();
    ChartFonts fonts;
    // The fonts are derived by copying, so order matters: label keeps the title's bold, tick drops
    // it, and small_bold copies the finished tick font before turning bold again.
    fonts.tick = title_font;
    fonts.tick.setBold(false);
    fonts.tick.setPointSize(tick_size_);
    fonts.label = title_font;
    fonts.label.setPointSize(label_size_);
    fonts.small_bold = fonts.tick;
    fonts.small_bold.setBold(true);

    // Any type other than these two is drawn with horizontal bars.
    if (d.type == "grouped_single" || d.type == "grouped_annual")
        fill_vertical_chart(chart, d, colors, fonts);
    else
        fill_horizontal_chart(chart, d, colors, fonts);
    return chart;
}

// Builds the figure widget from the result and places it in the chart area. chart_widget_ must be
// empty beforehand, which finish_render ensures by calling clear(), because the old pointer is
// overwritten.
void DteSummaryPanel::embed(const DashboardResult& result)
{
    const ChartColors colors = chart_colors();
    chart_widget_ = new QWidget(chart_area_);
    chart_widget_->setObjectName(QStringLiteral("summary_figure"));
    chart_widget_->setAutoFillBackground(true);
    QPalette palette = chart_widget_->palette();
    palette.setColor(QPalette::Window, colors.background);
    chart_widget_->setPalette(palette);
    auto* grid = new QGridLayout(chart_widget_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    // The charts are stored in one sequence: the first first_row of them fill the upper row and
    // the rest the lower one.
    const std::size_t first_row = result.first_row();
    const std::size_t second_row = result.figure.size() - first_row;
    for (std::size_t i = 0; i < result.figure.size(); ++i) {
        auto* view = new QChartView(build_chart(result.figure[i], colors), chart_widget_);
        view->setRenderHint(QPainter::Antialiasing);
        const bool top = i < first_row;
        const int row = top ? 0 : 1;
        // The grid has two columns. A row with one chart spans both, and a row with two gives each
        // chart one column.
        const int per_row = static_cast<int>(top ? first_row : second_row);
        const int column = static_cast<int>(top ? i : i - first_row);
        // Each row divides the width equally among its charts.
        grid->addWidget(view, row, column * (2 / std::max(1, per_row)), 1, 2 / std::max(1, per_row));
    }
    grid->setRowStretch(0, 1);
    // An unused second row gets no stretch, so a single row of charts takes the full height.
    if (second_row > 0)
        grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Only a starting size; the sizing timers in finish_render replace it with one that fits the
    // viewport.
    chart_widget_->setFixedSize(FIGURE_WIDTH, FIGURE_HEIGHT);
    chart_area_->layout()->addWidget(chart_widget_);
    chart_widget_->show();
}

// Fits the figure to the visible part of the canvas. It is called by the timers after a render and
// on each viewport resize, and does nothing without a figure.
void DteSummaryPanel::_resize_figure_to_viewport(bool draw_now)
{
    if (!chart_widget_ || !canvas_)
        return;
    try {
        // Applies pending layout changes first, so that the chart area's y position read below is
        // current.
        if (inner_ && inner_->layout())
            inner_->layout()->activate();
        const QSize visible = canvas_->viewport()->size();
        // So small a viewport has usually not been laid out yet. Returning leaves last_target_
        // alone, so a later call can still size the figure.
        if (visible.width() < 50 || visible.height() < 50)
            return;
        int start = chart_area_->y();
        // A position this close to the top means the header and cards above have not been placed
        // yet, so an estimate is used.
        if (start <= 10)
            start = 180;
        // More than two charts need a taller figure. In a viewport of 1200 by 800 with the chart
        // area at 180, two charts get 1160 by 605, while four get the minimum height of 750 and
        // the canvas scrolls.
        const bool many = last_result_ && last_result_->figure.size() > 2;
        const int width = std::max(350, visible.width() - 40);
        const int height = std::max(many ? 750 : 400, visible.height() - start - 15);
        const QSize target(width, height);
        // Skips work for an unchanged size, which makes the repeated timers and bursts of resize
        // events cheap.
        if (target == last_target_)
            return;
        last_target_ = target;
        chart_widget_->setFixedSize(target);
        if (draw_now)
            chart_widget_->repaint();
        else
            chart_widget_->update();
    } catch (const std::exception& e) {
        qCDebug(lc) << "Sizing the dashboard failed:" << e.what();
    }
}

bool DteSummaryPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only these events are looked at; any other may come from a child being
    // destroyed, whose guarded pointers must not be read then.
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::Enter && type != QEvent::Leave)
        return QObject::eventFilter(watched, event);
    if (watched == frame_ && event->type() == QEvent::Resize && overlay_)
        overlay_->setGeometry(frame_->rect());
    // Deferred to the next pass of the event loop, so the resize in progress finishes before the
    // figure's fixed size changes the layout again.
    if (canvas_ && watched == canvas_->viewport() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { _resize_figure_to_viewport(false); });
    for (int i = 0; i < 3; ++i) {
        // Before the first set_kpis, and after clear(), the amounts are not bound to the labels,
        // so hovering leaves the text alone.
        if (watched != kpi_values_[i] || !hover_bound_)
            continue;
        // Repeats the sign rule of set_kpis, so a positive margin keeps its plus in both the short
        // and the exact form.
        const QString prefix = i == 2 && kpi_amounts_[2] >= 0 ? QStringLiteral("+") : QString();
        if (event->type() == QEvent::Enter)
            kpi_values_[i]->setText(prefix + qs(DashboardFigures::kpi_exact(kpi_amounts_[i])));
        else if (event->type() == QEvent::Leave)
            kpi_values_[i]->setText(prefix + qs(DashboardFigures::kpi_short(kpi_amounts_[i])));
    }
    // Passed on to the base class, so the watched widgets still handle their own events.
    return QObject::eventFilter(watched, event);
}

void DteSummaryPanel::open_chart_settings()
{
    // An open dialog is brought to the front instead of building a second one, which keeps the
    // edits made in it.
    if (settings_window_) {
        settings_window_->showNormal();
        settings_window_->raise();
        settings_window_->activateWindow();
        return;
    }
    const TranslationsModel& t = *translations_;
    QWidget* parent_window = frame_ ? frame_->window() : nullptr;
    settings_window_ = new QDialog(parent_window);
    settings_window_->setObjectName(QStringLiteral("chart_settings_window"));
    settings_window_->setWindowTitle(t.text("chart_settings"));
    settings_window_->setModal(true);
    // Closing the dialog with Escape or its title bar takes the same path as the exit button, so
    // the pointers are released in each case.
    connect(settings_window_, &QDialog::rejected, this, &DteSummaryPanel::exit_chart_settings);
    auto* grid = new QGridLayout(settings_window_);
    auto* title = new QLabel(t.text("chart_settings"), settings_window_);
    title->setFont(session_.font_manager().get_font("xlarge", "bold"));
    grid->addWidget(title, 0, 0, 1, 2);
    // Builds a frame title by lowering the translated word, raising its first letter and inserting
    // it for {scope}: "SALES" becomes "Sales". An empty translation is left empty, as it has no
    // first letter to change.
    auto scope = [&](const char* key) {
        QString text = t.text(key).toLower();
        if (!text.isEmpty())
            text[0] = text[0].toUpper();
        return t.text("dte_types_selection").replace(QStringLiteral("{scope}"), text);
    };
    // Creates one selection frame and stores it in slot, which must be a member of the panel: the
    // select-all button keeps a reference to it and reads it only on a click, long after this
    // lambda has returned.
    auto make = [&](const char* key, const char* info_key, const char* style, const CodeTable& defaults,
                    const Json& current, QPointer<DteTypeSelectionFrame>& slot) {
        DteTypeSelectionFrame::Options options;
        options.bootstyle = QString::fromLatin1(style);
        options.default_selection = selection_of(defaults);
        options.allow_clear_all = false;
        options.action_buttons = std::vector<DteTypeSelectionFrame::ActionButton>{
            {t.text("select_all"),
             [&slot] {
                 if (slot)
                     slot->set_all(true);
             },
             QStringLiteral("success")},
            {t.text("reset_default_chart_settings"), [this] { reset_default_chart_settings(); },
             QStringLiteral("warning")}};
        slot = new DteTypeSelectionFrame(settings_window_, session_, translations_, scope(key),
                                         t.text(info_key) + QStringLiteral("\n\n") + t.text("summary_dte_configuration_note"),
                                         std::move(options));
        // Shows the selection in use now; the defaults passed in the options do not replace it.
        slot->load_selection(current);
    };
    make("purchases", "toggle_dte_download_instruction_purchases", "primary", SUMMARY_PURCHASES_DTE_SELECTION,
         purchases_selection_, purchases_frame_);
    make("sales", "toggle_dte_download_instruction_sales", "success", SUMMARY_SALES_DTE_SELECTION, sales_selection_,
         sales_frame_);
    grid->addWidget(purchases_frame_, 1, 0);
    grid->addWidget(sales_frame_, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* save = new QPushButton(t.text("save_changes"), settings_window_);
    save->setObjectName(QStringLiteral("chart_settings_save"));
    ThemeManager::apply_style(save, "success");
    connect(save, &QPushButton::clicked, this, &DteSummaryPanel::save_chart_settings);
    auto* exit = new QPushButton(t.text("exit"), settings_window_);
    exit->setObjectName(QStringLiteral("chart_settings_exit"));
    ThemeManager::apply_style(exit, "secondary");
    connect(exit, &QPushButton::clicked, this, &DteSummaryPanel::exit_chart_settings);
    buttons->addWidget(save);
    buttons->addWidget(exit);
    grid->addLayout(buttons, 2, 0, 1, 2);
    try {
        // Failing to place the window is only logged, and the dialog then opens wherever the
        // window system puts it.
        geometry_.set_geometry_position(settings_window_, 1400, 800);
    } catch (const std::exception& e) {
        qCDebug(lc) << "Placing the chart settings failed:" << e.what();
    }
    // show() returns at once even for a modal dialog, so the outcome arrives through the connected
    // buttons and not as a return value.
    settings_window_->show();
}

// Writes the defaults into the panel's own selections as well as the open frames. They therefore
// stay in force even if the dialog is left without saving, though no render starts here.
void DteSummaryPanel::reset_default_chart_settings()
{
    purchases_selection_ = selection_of(SUMMARY_PURCHASES_DTE_SELECTION);
    sales_selection_ = selection_of(SUMMARY_SALES_DTE_SELECTION);
    if (purchases_frame_)
        purchases_frame_->load_selection(purchases_selection_);
    if (sales_frame_)
        sales_frame_->load_selection(sales_selection_);
}

void DteSummaryPanel::save_chart_settings()
{
    // The frames are read before exit_chart_settings clears their pointers. A frame that no longer
    // exists leaves its selection unchanged.
    if (purchases_frame_)
        purchases_selection_ = purchases_frame_->get_selection();
    if (sales_frame_)
        sales_selection_ = sales_frame_->get_selection();
    exit_chart_settings();
    // Draws the last month or year again with the new selections.
    start_render();
}

// Reached from the save and exit buttons and from the dialog's rejected signal; a second call
// finds the pointer empty and returns.
void DteSummaryPanel::exit_chart_settings()
{
    if (!settings_window_)
        return;
    QDialog* window = settings_window_;
    // The members are cleared before the window goes, so opening the settings again builds a new
    // dialog instead of raising one that is about to be deleted.
    settings_window_ = nullptr;
    purchases_frame_ = nullptr;
    sales_frame_ = nullptr;
    window->hide();
    // Deletion waits for the event loop because this runs inside a signal from the dialog or one
    // of its buttons, and deleting the sender there would leave Qt working on a destroyed object.
    window->deleteLater();
}

}  // namespace merovan
