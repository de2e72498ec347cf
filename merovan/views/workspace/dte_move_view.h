#pragma once

#include <QWidget>
#include <QPushButton>
#include <QDialog>
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "merovan/views/widgets/base_geometry_mixin.h"

class QVBoxLayout;

namespace merovan {

class Session;
class TranslationsModel;

// The dialog in which the user chooses the period a purchase moves to: the
// issue month or one of the two after it, never the period it is in. It
// hands the choice to its owner, which moves the DTE and destroys the
// dialog in both callbacks. It does not hold the input. UI thread only.
class DteMoveView : public QObject {
    Q_OBJECT
public:
    static constexpr int WIDTH = 620;
    static constexpr int HEIGHT = 590;
    using AllowedPeriods = std::map<std::string, std::vector<std::string>>;  // year -> months, in order
    using OnSave = std::function<void(bool valid, const std::vector<std::string>& destination)>;
    using OnCancel = std::function<void()>;

    // The issue month and the two after it, by year.
    static AllowedPeriods get_three_month_range(const std::string& issue_date);

    DteMoveView(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translation_model,
                const QString& generation_code, const QString& issue_date, const QString& current_period,
                const QString& dte_type, const QString& control_number, const QString& total_amount, OnSave on_save,
                OnCancel on_cancel);
    ~DteMoveView() override;

    QDialog* window() const { return window_; }
    QComboBox* year_list() const { return years_; }
    QComboBox* month_list() const { return months_; }
    QPushButton* move_button() const { return move_; }
    QPushButton* cancel_button() const { return cancel_; }
    const AllowedPeriods& allowed_periods() const { return allowed_; }
    // The "move" button: checks the choice and calls on_save.
    void confirm();
    // Closes and destroys the window (the owner's clean-up).
    void destroy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_destination(QVBoxLayout* layout, const QFont& body);
    void _build_buttons(QVBoxLayout* layout);
    void fill_months(const QString& year);

    std::shared_ptr<TranslationsModel> translations_;
    QPointer<QDialog> window_;
    QPointer<QComboBox> years_;
    QPointer<QComboBox> months_;
    QPointer<QPushButton> move_;
    QPointer<QPushButton> cancel_;
    AllowedPeriods allowed_;
    QString current_period_;
    OnSave on_save_;
    OnCancel on_cancel_;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
