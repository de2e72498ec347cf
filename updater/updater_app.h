#pragma once

#include "base_geometry_mixin.h"
#include "installer.h"
#include "process_control.h"
#include "process_starter.h"
#include "session.h"
#include "update_procedure.h"
#include "updater_constants.h"
#include "updater_paths.h"
#include "updater_view.h"

#include <QPointer>
#include <QProcessEnvironment>
#include <QWidget>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace updater {

// The updater's only window: logo, title, status line, percentage, progress
// bar and, in a final state, a button. Its constructor starts the update
// procedure on a worker thread; the worker reaches the window only through
// posted calls.
class UpdaterApp : public QWidget, public BaseGeometryMixin {
    Q_OBJECT

public:
    struct Options {
        UpdaterPaths paths;
        std::int64_t parent_pid = 0;
        bool is_manual_update = false;
        std::optional<QString> received_language;  // MEROVAN_LANG as received
        QProcessEnvironment environment;           // the updater's own
        std::optional<std::string> payload;        // MEROVAN_UPDATE_PAYLOAD
        std::filesystem::path packaged_resources;  // empty: beside the bin folder
        ProcessStarter starter = &start_detached;
        std::shared_ptr<ProcessControl> processes;  // empty: the system's, for the main executable
        ArchiveDownloader::Options download;
        UpdateProcedure::Timings procedure_timings = UpdateProcedure::Timings::defaults();
        Installer::Timings install_timings;
        std::chrono::milliseconds countdown_tick{1000};
        std::chrono::milliseconds manual_error_close = MANUAL_ERROR_CLOSE;
        std::chrono::milliseconds exit_grace = UPDATER_EXIT_GRACE;
        bool start_worker = true;
        bool quit_on_destroy = true;  // destroying the window ends the event loop
    };

    explicit UpdaterApp(Options options);
    ~UpdaterApp() override;

    // The text of a key in the window's language.
    QString t(const std::string& key) const;
    const std::string& lang() const { return lang_; }

    // The state operations; each may be called from any thread and is posted.
    void update_ui_text(const QString& text);
    void update_download_progress(int percent, std::uint64_t bytes, std::uint64_t expected);
    void show_error_state(const QString& message);
    std::shared_future<void> show_done_state(const QString& message, bool final_handoff = false);

    // From the single-copy listener's thread: brings the window to the front.
    void handle_external_activate_request();
    // The restart of the main program; runs on whichever thread calls it.
    void launch_merovan();

    // Waits for the update procedure's thread to finish (tests).
    bool wait_for_worker(std::chrono::milliseconds limit);
    UpdaterView& view();

    // The state for tests and screenshots.
    const std::string& terminal_ui_state() const { return _terminal_ui_state; }
    QLabel* status_label = nullptr;
    QLabel* percent_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* btn_continue = nullptr;
    QPushButton* btn_close = nullptr;  // offered once a restart failed
    QLabel* splash_label = nullptr;

    const bool is_manual_update;
    const bool is_standalone;
    const std::int64_t parent_pid;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Proxy;
    struct Core;
    friend class Proxy;

    void build();
    void apply_text(const QString& text);
    void fit_status();
    void apply_progress(int percent, std::uint64_t bytes, std::uint64_t expected);
    void apply_installing_look();
    void apply_error_state(const QString& message, bool over_final_handoff);
    void apply_done_state(const QString& message, bool final_handoff);
    void set_bar(const char* tone, bool moving, int value);
    void set_label(QLabel* label, const QString& text, const char* colour, const std::string& size, bool bold);
    QPushButton* add_button(const QString& text, const char* tone);
    void countdown_tick();
    void start_restart();
    void restart_finished(bool started);
    void close_and_destroy();
    void activate_button();

    Options options_;
    std::string lang_;
    Session session_;
    std::shared_ptr<Core> core_;
    std::shared_future<void> worker_done_;

    QFrame* content_frame_ = nullptr;
    std::string _terminal_ui_state;
    bool final_handoff_shown_ = false;
    bool _launch_cancelled = false;
    bool restart_failed_ = false;
    int countdown_ = 0;
    std::function<void()> button_action_;
    QPoint drag_start_;
    bool dragging_ = false;
};

}  // namespace updater
