#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QFrame;
class QGridLayout;
class QKeyEvent;
class QLineEdit;
class QToolButton;
class QWidget;

namespace merovan {

class Session;
class TranslationsModel;

// The collapsible one-line search bar above a table (the DTE workspace's,
// the import window's results). It owns its widgets and the query text only;
// what a query does to the table is its host's, through three callbacks:
// every key released in the entry, Return, and the bar closed. The bar is
// created hidden inside the host's container (whose layout is a grid) and
// placed there only while shown. UI thread only.
class JsonReaderSearchView : public QObject {
    Q_OBJECT
public:
    using KeyCallback = std::function<void(QKeyEvent* event)>;
    using CloseCallback = std::function<void()>;

    // Where show() places the bar in the container's grid.
    struct Placement {
        int row = 2;
        int column = 1;
        int row_span = 1;
        int column_span = 2;
    };

    JsonReaderSearchView(QWidget* container, Session& session, std::shared_ptr<TranslationsModel> translation_model,
                         KeyCallback on_key_release_cb, KeyCallback on_enter_cb, CloseCallback on_close_cb);
    ~JsonReaderSearchView() override;

    // Places the bar when it is not shown (stretched, 5 px below and at the
    // sides), then in every case focuses the entry and selects its text.
    void show();
    // When shown: removes the bar from the grid, empties the query and calls
    // on_close_cb; when hidden, nothing.
    void hide();
    // Takes the bar out of the grid keeping its text and without the close
    // callback (a host that makes search unavailable).
    void detach();
    bool is_shown() const { return shown_; }
    // The typed text in lower case, without surrounding blanks.
    QString get_query() const;
    // Whether the release of this key may have changed the query: not a
    // modifier, Escape, Return or Enter. The hosts restart their delayed
    // search on the others.
    static bool may_change_query(int key);

    // The host's placement (the import window puts it at row 0, columns 0 and 1).
    Placement placement;

    QPointer<QFrame> search_frame;
    QPointer<QLineEdit> search_dialog_entry;
    QPointer<QToolButton> close_button;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGridLayout* container_grid() const;

    QPointer<QWidget> container_;
    KeyCallback on_key_release_cb_;
    KeyCallback on_enter_cb_;
    CloseCallback on_close_cb_;
    bool shown_ = false;
};

}  // namespace merovan
