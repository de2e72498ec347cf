#pragma once

#include <QWidget>
#include <QScrollArea>
#include <QPushButton>
#include <QLabel>
#include <QFrame>
#include <QDialog>
#include <QChartView>
#include <QChart>
#include <QColor>
#include <QSize>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "merovan/models/workspace/dashboard_figures.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"


namespace merovan {

class Session;
class TranslationsModel;

// The colours of the charts, from the theme of the panel's window.
struct ChartColors {
    QColor purchases{QStringLiteral("#e74c3c")};
    QColor sales{QStringLiteral("#27ae60")};
    QColor background{QStringLiteral("#ffffff")};
    QColor foreground{QStringLiteral("#2c3e50")};
    QColor grid{QStringLiteral("#ecf0f1")};
};

// The financial dashboard of the DTE workspace: a header with the title and
// the chart-settings button, three KPI cards (purchases, sales, net margin)
// and up to four bar charts. The figures are computed on a worker thread
// from a snapshot of the render context and the DTE-type choices (plain
// descriptors); the charts are built from them on the UI thread. A render
// generation drops results that a newer render overtook. UI thread only.
class DteSummaryPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int FIGURE_WIDTH = 800;  // 8 x 6 inches at 100 dpi
    static constexpr int FIGURE_HEIGHT = 600;

    DteSummaryPanel(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translation_model);
    ~DteSummaryPanel() override;

    QFrame* frame() const { return frame_; }

    void render_month(const std::string& year, const std::string& month, double purchases, double sales,
                      std::vector<NamedAmount> top_suppliers = {}, std::vector<NamedAmount> top_customers = {},
                      Json purchases_by_dte_type = Json::object(), Json sales_by_dte_type = Json::object(),
                      Json suppliers_by_dte_type = Json::object(), Json customers_by_dte_type = Json::object());
    void render_year(const std::string& year, double purchases, double sales, std::map<int, MonthSummary> monthly_data,
                     std::vector<NamedAmount> top_suppliers = {}, std::vector<NamedAmount> top_customers = {},
                     Json purchases_by_dte_type = Json::object(), Json sales_by_dte_type = Json::object(),
                     Json suppliers_by_dte_type = Json::object(), Json customers_by_dte_type = Json::object());
    // Destroys the embedded charts and removes the KPI hover; the texts stay.
    void clear();

    // --- State, for the owner and tests ------------------------------------------------
    int render_generation() const { return generation_; }
    const std::optional<SummaryRenderContext>& render_context() const { return context_; }
    const Json& purchases_selection() const { return purchases_selection_; }
    const Json& sales_selection() const { return sales_selection_; }
    void set_selections(Json purchases, Json sales);
    bool overlay_visible() const;
    bool settings_enabled() const;
    QString title_text() const;
    // The KPI values as shown (short form, or exact while hovered).
    QString purchases_text() const;
    QString sales_text() const;
    QString margin_text() const;
    QLabel* purchases_value() const { return kpi_values_[0]; }
    QLabel* sales_value() const { return kpi_values_[1]; }
    QLabel* margin_value() const { return kpi_values_[2]; }
    // The last finished render and the charts on screen.
    const std::optional<DashboardResult>& last_result() const { return last_result_; }
    std::vector<QChart*> charts() const;
    QWidget* chart_widget() const { return chart_widget_; }
    QScrollArea* canvas() const { return canvas_; }
    ChartColors chart_colors() const;

    // The settings window.
    void open_chart_settings();
    QDialog* settings_window() const { return settings_window_; }
    DteTypeSelectionFrame* purchases_selection_frame() const { return purchases_frame_; }
    DteTypeSelectionFrame* sales_selection_frame() const { return sales_frame_; }
    void reset_default_chart_settings();
    void save_chart_settings();
    void exit_chart_settings();

    // Resizes the figure to the visible part of the panel.
    void _resize_figure_to_viewport(bool draw_now);

signals:
    // A render's result reached the screen (or was dropped as outdated).
    void render_finished(int generation, bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start_render();
    void finish_render(int generation, DashboardResult result);
    void show_overlay();
    void hide_overlay();
    void set_kpis(double purchases, double sales, double margin);
    void embed(const DashboardResult& result);
    QChart* build_chart(const ChartDescriptor& descriptor, const ChartColors& colors) const;
    DashboardTexts texts() const;

    Session& session_;
    std::shared_ptr<TranslationsModel> translations_;
    QPointer<QFrame> frame_;
    QPointer<QScrollArea> canvas_;
    QPointer<QWidget> inner_;
    QPointer<QLabel> title_;
    QPointer<QPushButton> settings_button_;
    QPointer<QLabel> kpi_values_[3];
    QPointer<QWidget> chart_area_;
    QPointer<QWidget> chart_widget_;
    QPointer<QFrame> overlay_;
    QPointer<QDialog> settings_window_;
    QPointer<DteTypeSelectionFrame> purchases_frame_;
    QPointer<DteTypeSelectionFrame> sales_frame_;
    std::optional<SummaryRenderContext> context_;
    std::optional<DashboardResult> last_result_;
    Json purchases_selection_;
    Json sales_selection_;
    int generation_ = 0;
    bool hover_bound_ = false;
    double kpi_amounts_[3] = {0, 0, 0};
    QSize last_target_;
    int title_size_ = 11;
    int label_size_ = 9;
    int tick_size_ = 8;
    // Lets posted results notice that the panel is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
