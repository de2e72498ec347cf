#pragma once

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace merovan {

class PdfView;

// What the workspace shows of one DTE beside the compact table: its JSON
// text (read-only, word wrap; the widget named "text_panel_dte") or its PDF
// (the frame named "frame_parent_pdf", made on first use, with its viewer).
// The pane is shown only while one of the two is. UI thread only.
class DteContentPane : public QWidget {
    Q_OBJECT
public:
    explicit DteContentPane(QWidget* parent);

    QPlainTextEdit* text_panel() const { return text_panel_dte_; }
    void set_json_text(const QString& text);
    void clear_json();
    void set_json_visible(bool visible);

    // The PDF frame, made once.
    void create_frame_parent_pdf();
    bool has_pdf_frame() const { return frame_parent_pdf_ != nullptr; }
    void set_pdf_frame_visible(bool visible);
    PdfView* pdf_viewer() const { return pdf_viewer_; }
    // Shows the frame with an empty viewer (made on first use); nothing without a frame.
    PdfView* prepare_pdf_viewer();
    // Empties the viewer, when there is one.
    void clear_pdf();
    // Empties the viewer and hides the frame.
    void hide_pdf();

signals:
    // The context-menu click in the JSON text at that screen point.
    void copy_menu_requested(const QPoint& global_position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shown while the JSON text or the PDF frame is.
    void update_visibility();

    QPointer<QPlainTextEdit> text_panel_dte_;
    QPointer<QFrame> frame_parent_pdf_;
    QPointer<PdfView> pdf_viewer_;
};

}  // namespace merovan
