#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "merovan/controllers/app/boot_sequence.h"
#include "merovan/controllers/app/update_controller.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

class QFrame;
class QLabel;
class QProgressBar;

namespace merovan {

class FontManager;
class RootWindowContext;
class Session;
class TranslationsModel;

// The application object: creates the root window, writes the catalogue
// when the version changed, shows the splash while the boot thread checks
// the local key, the internet and the day's update, and hands the root
// window to the login view.
class MerovanApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        BootSequence::Context boot;
        UpdateController::Context updates;
        // The catalogue's language until a user signs in: MEROVAN_LANG ("es"
        // or "en", as the updater hands it back), else Spanish.
        std::string language = "es";
        static Options defaults();
    };

    MerovanApp();
    explicit MerovanApp(Options options);
    ~MerovanApp() override;

    Session& session;
    FontManager& font_manager;
    QPointer<RootWindowContext> root;

    // The splash, while it is shown.
    QPointer<QFrame> _bootstrap_frame;
    QPointer<QLabel> splash_label;
    QPointer<QLabel> _bootstrap_status;
    QPointer<QProgressBar> _bootstrap_bar;

    std::shared_ptr<TranslationsModel> setup_translations();
    bool _should_regenerate_translations() const;
    void _save_translations_version() const;
    void setup_styles();
    Status setup_encryption_key();
    void build_bootstrapper_ui();
    void _update_bootstrap_status(const QString& message,
                                  std::chrono::milliseconds pause = std::chrono::milliseconds(500));
    void _ensure_optimized_splash_exists();
    void start_boot_sequence(std::stop_token stop = {});
    void transition_to_login();
    // The splash and the boot thread; returns at once.
    void start();
    // start() and the event loop, until the root window is gone.
    int run();

    // The update checks (see UpdateController).
    bool _is_remote_version_newer(const std::string& remote, const std::string& local) const;
    QString _get_update_error_text(const std::optional<std::string>& key, const std::optional<std::string>& kind = {},
                                   bool include_kind = false) const;
    std::string _get_local_version() const;
    bool _launch_updater_process(bool manual_update = false, bool show_dialog_errors = false);
    // The check of the menu and the About window, on a worker thread of its own.
    void start_manual_update();

    static constexpr const char* RENDER_SIGNAL_FILE = "app_rendered.signal";

    class Bridge;

private:
    Options options_;
    std::shared_ptr<TranslationsModel> translations_;
    std::shared_ptr<UpdateController> updates_;
    std::shared_ptr<BootSequence> boot_;
    std::shared_ptr<Bridge> bridge_;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

// Where the packaging shows a start-up splash of its own, closes it.
void safe_close_splash();

// Gives every message dialog the application icon.
void _patched_dialog_build(QWidget* dialog);

}  // namespace merovan
