#pragma once

#include <QWidget>
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/workspace/paged_table_view.h"


namespace merovan {

class Session;
class TranslationsModel;

// The modal list of the credit and debit notes with which a DTE was adjusted,
// as the tax authority's last status answer reported them, ten per page.
class AdjustmentInfoDialog : public QObject {
    Q_OBJECT
public:
    static constexpr int ITEMS_PER_PAGE = 10;
    static constexpr int WIDTH = 1050;
    static constexpr int HEIGHT = 600;

    // Adjustments given and not empty are the list (a single record a list of
    // one); otherwise the `ajustes` of the DTE's stored status; otherwise none.
    AdjustmentInfoDialog(QWidget* parent, std::shared_ptr<TranslationsModel> translation_model, Session* session,
                         Json* dte = nullptr, const std::optional<Json>& adjustments = std::nullopt);
    ~AdjustmentInfoDialog() override;

    // Runs the dialog until it is closed.
    void show();

    QDialog* window() const { return window_; }
    PagedTableView* table() const { return table_; }
    const std::vector<Json>& adjustments() const { return adjustments_; }

private:
    QPointer<QDialog> window_;
    QPointer<PagedTableView> table_;
    std::vector<Json> adjustments_;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
