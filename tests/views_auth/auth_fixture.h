/*
 * Test scaffolding that runs the login windows against a real session in a temporary folder, with
 * no person needed to answer dialogs. The fixture's constructor builds the session, catalogue,
 * root window and login view in that order. Tests then drive the views and read back the recorded
 * dialogs, while the destructor takes the window down before the state it uses. Password hash
 * parameters and the session are process-wide, so both are set on entry and replaced on exit. A
 * separate host object records the calls it receives and their arguments.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/crypto/password_hash_utils.h"
#include "merovan/session.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/widgets/main_window_host.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "tests/support/event_waits.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

inline void settle(int ms = 50)
{
    // Events run first because they may be what schedules a deletion; the rounds below then carry
    // out the deferred ones, including those that an earlier round brings up.
    run_events_for(ms);
    // A window's object goes once its widgets are gone: two rounds.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A session over a fresh data folder ("data" in a temporary folder, so the
// default download folder lies inside it too), the Spanish catalogue, cheap
// hashes, the root window with its login view, and every dialog recorded
// and answered by `answer` (default: the first button).
class AuthWindowTest : public ::testing::Test {
protected:
    static constexpr ScryptParams FAST_HASHES{std::uint64_t{1} << 10, 1, 1};

    // The answerer is a member declared before root, so a dialog raised while the views are being
    // built or destroyed is already caught. It reads `answer` at each dialog, so a test can set or
    // change it at any time.
    AuthWindowTest()
        : answerer_([this](const DialogRequest& r) -> std::optional<QString> {
              // Recorded before `answer` runs, so that the callback already finds this request in
              // `dialogs`.
              dialogs.push_back(r);
              if (answer)
                  return answer(r);
              return r.buttons.isEmpty() ? std::optional<QString>() : std::optional<QString>(r.buttons.front());
          })
    {
        // Must be read before the cheap parameters go in, or the destructor would restore those
        // instead.
        previous_params_ = PasswordHashUtils::params();
        PasswordHashUtils::set_params(FAST_HASHES);
        Session::reset_for_tests(data_dir());
        translations = std::make_shared<TranslationsModel>("es", false, data_dir().toStdString());
        EXPECT_TRUE(translations->set_all_translations());
        root = std::make_unique<RootWindowContext>();
        root->translation_model = translations;
        login = new JsonReaderLoginView(root.get(), Session::instance());
        root->json_reader_login_view = login;
        root->show();
    }
    ~AuthWindowTest() override
    {
        // Widgets go first, while the session, catalogue and answerer still exist; settle(0) then
        // finishes their deferred deletions.
        root.reset();
        settle(0);
        PasswordHashUtils::set_params(previous_params_);
        Session::reset_for_tests(QString::fromStdString((dir.path() / "after").string()));
    }

    QString data_dir() const { return QString::fromStdString((dir.path() / "data").string()); }
    Session& session() { return Session::instance(); }
    TextLookup text() const
    {
        // The local copy lets the lambda share ownership of the catalogue, so a lookup may outlive
        // the fixture.
        auto t = translations;
        return [t](std::string_view key) { return t->get_translation(key); };
    }
    JsonReaderUserModel users() { return JsonReaderUserModel(session().model_context(), text()); }
    std::vector<QString> messages() const
    {
        std::vector<QString> out;
        for (const DialogRequest& d : dialogs)
            out.push_back(d.message);
        return out;
    }
    // Empty when no dialog has appeared. An older message stays until `dialogs` is cleared.
    QString last_message() const { return dialogs.empty() ? QString() : dialogs.back().message; }

    // Declared first and therefore destroyed last, after everything that uses the folder.
    TempDir dir;
    std::vector<DialogRequest> dialogs;
    std::function<std::optional<QString>(const DialogRequest&)> answer;
    ScopedDialogAnswerer answerer_;
    std::shared_ptr<TranslationsModel> translations;
    std::unique_ptr<RootWindowContext> root;
    JsonReaderLoginView* login = nullptr;
    ScryptParams previous_params_;
};

// What the profile window asks of the main window.
class RecordingMainHost : public MainWindowHost {
public:
    void logout() override { calls.push_back("logout"); }
    void set_font(const Json& record) override
    {
        calls.push_back("set_font");
        font = record;
    }
    void apply_user_settings(const QString& folder, const Json& filters, const Json& processing) override
    {
        calls.push_back("apply_user_settings");
        download_location = folder;
        dte_filters = filters;
        dte_processing = processing;
    }
    void replace_dte_filters(const Json& filters) override
    {
        calls.push_back("replace_dte_filters");
        replaced_filters = filters;
    }
    void show_business_list() override { calls.push_back("show_business_list"); }

    std::vector<std::string> calls;
    // Filters from replace_dte_filters are kept apart from those of apply_user_settings, so a test
    // can tell which call brought them.
    Json font, dte_filters, dte_processing, replaced_filters;
    QString download_location;
};

}  // namespace merovan::test
