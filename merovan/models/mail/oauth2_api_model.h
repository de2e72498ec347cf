#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "merovan/models/mail/oauth_token_record.h"
#include "merovan/models/mail/thread_event.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The loopback receiver of one OAuth2 redirect: a small web server on
// 127.0.0.1 (and only there) that takes the authorization code, or the
// provider's error, from the query of "/", checks the state against the one
// sent with the authorization address, answers a small result page and
// hands the outcome to the waiting sign-in through received_code and
// code_received_event.
//
//   OAuth2ApiModel receiver(model.get_params_pkce(), icon, catalogue);
//   if (!receiver.start()) ...            // listening before the browser opens
//   open the authorization address in the browser
//   worker: receiver.run();               // waits at most 300 s, then stops
//   other worker: code_received_event().wait(...); receiver.received_code();
//
// received_code is the code, "Error: " and the provider's error, "Error:
// Invalid state parameter." or the time-out text. Setting the event cancels.
class OAuth2ApiModel {
public:
    static constexpr std::chrono::seconds OAUTH2_VERIFICATION_TIMEOUT{300};
    static constexpr int DEFAULT_PORT = 8000;
    static constexpr const char* HOST = "127.0.0.1";
    static constexpr const char* TIMEOUT_TEXT = "Timeout: No code received, you need to try again.";
    static constexpr const char* INVALID_STATE_TEXT = "Error: Invalid state parameter.";

    // port 0 takes a free port (tests); website: the product site of the
    // call to action (default: the mail service settings' product_website).
    OAuth2ApiModel(PkceParams params, QString icon_path = {}, TextLookup translation_model = {},
                   int port = DEFAULT_PORT, std::string website = {});
    ~OAuth2ApiModel();
    OAuth2ApiModel(const OAuth2ApiModel&) = delete;
    OAuth2ApiModel& operator=(const OAuth2ApiModel&) = delete;

    // Binds the port and starts serving on a thread of its own; false when the
    // port cannot be bound (nothing will answer; run then ends at once).
    [[nodiscard]] bool start();
    // start() when not started, waits for the event at most `timeout` (not at
    // all when start failed: received_code stays the time-out text), stops.
    void run(std::chrono::milliseconds timeout = OAUTH2_VERIFICATION_TIMEOUT);
    // Shuts the server down (the answer being sent is completed) and sets the event.
    void stop();

    int port() const { return bound_port_; }
    std::string received_code() const;
    ThreadEvent& code_received_event() { return code_received_event_; }
    const std::string& code_verifier() const { return params_.code_verifier; }

    // The result page: title and message by catalogue key, the call to action
    // to `cta_address`; error_value (HTML-escaped) replaces "{}" of the message.
    std::string _html_page(std::string_view title_key, std::string_view message_key, const std::string& cta_address,
                           std::string_view cta_key, std::string_view error_value = {}) const;
    std::string _icon_data_uri() const;
    static std::string html_escape(std::string_view text);

private:
    struct Server;
    void setup_routes();
    std::string text(std::string_view key) const;
    void set_received(std::string code);

    PkceParams params_;
    QString icon_path_;
    TextLookup translation_model_;
    int port_;
    std::string website_;
    int bound_port_ = 0;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> serving_done_{false};
    mutable std::mutex mutex_;
    std::string received_code_ = TIMEOUT_TEXT;
    ThreadEvent code_received_event_;
};

}  // namespace merovan
