#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// What the loopback receiver of one sign-in gave back.
struct OAuthRedirect {
    enum class Kind { Code, Timeout, ProviderError, InvalidState, Cancelled };
    Kind kind = Kind::Cancelled;
    std::string value;  // the code, or the text to show for the others
};

// The loopback receiver of one sign-in's redirect.
class OAuthReceiver {
public:
    virtual ~OAuthReceiver() = default;
    // Binds the loopback port and serves; false when it cannot listen.
    [[nodiscard]] virtual bool start() = 0;
    // Blocks until the redirect arrives, the time passes or stop() is called.
    virtual OAuthRedirect wait(std::chrono::milliseconds timeout) = 0;
    // Any thread: wakes wait() with a cancellation and stops serving.
    virtual void stop() = 0;
};

// The answer of a code's exchange: the tokens to store (access_token,
// expires_at, refresh_token) or the refusal's text.
struct OAuthExchange {
    std::optional<Json> tokens;
    std::string error;
};

// The protocol of one sign-in (the OAuth2 model and its receiver in the
// program; stand-ins in tests). Made on the UI thread; exchange() runs on
// the flow's worker, after the UI thread is done with it.
class OAuthSignIn {
public:
    virtual ~OAuthSignIn() = default;
    // The provider's authorization address with the address as login hint;
    // nothing for a provider it cannot serve.
    virtual std::optional<std::string> authorization_url(std::string_view provider, std::string_view address) = 0;
    // The receiver for the flow that authorization_url began.
    virtual std::unique_ptr<OAuthReceiver> make_receiver() = 0;
    // Exchanges the code for tokens and checks the ID token.
    virtual OAuthExchange exchange(std::string_view provider, std::string_view code) = 0;
};

// The OAuth2 sign-in of the business window as a flow with one worker:
//  start (UI thread): checks, the receiver listening, then the browser;
//  worker: waits for the redirect, exchanges the code, checks the tokens,
//          and only posts the outcome;
//  completion (UI thread): the flow ends, then on_done runs with the
//          outcome for the account captured when the flow started.
// A completion after stop() (the window closed) does nothing.
class OAuthFlowController {
public:
    static constexpr std::chrono::seconds DEFAULT_TIMEOUT{300};

    struct [[nodiscard]] Outcome {
        enum class Kind { Success, Failed, Timeout, ProviderError, InvalidState, Cancelled };
        Kind kind = Kind::Failed;
        std::string account;   // the address captured at the start (lower case)
        std::string provider;
        Json tokens;           // Success: access_token, expires_at, refresh_token (when given)
        std::string message;   // the text to show for the others
    };

    // Nothing when the provider has no OAuth client.
    using SignInFactory = std::function<std::unique_ptr<OAuthSignIn>(const std::string& provider)>;
    // Runs a call on the UI thread, later; drops it once the window is closed.
    using Post = std::function<void(std::function<void()>)>;
    using OpenUrl = std::function<bool(const std::string& url)>;
    using InternetProbe = std::function<bool()>;
    using OnDone = std::function<void(const Outcome& outcome)>;

    OAuthFlowController(SignInFactory sign_in, Post post, OpenUrl open_url, InternetProbe internet, OnDone on_done);
    ~OAuthFlowController();
    OAuthFlowController(const OAuthFlowController&) = delete;
    OAuthFlowController& operator=(const OAuthFlowController&) = delete;

    // Starts a flow for the typed address (control characters and blanks are
    // removed; the account is its lower case). Nothing when started, else
    // the catalogue key of the refusal: email_required, no_internet_connection,
    // oauth2_verification_in_progress, oauth2_client_missing (no OAuth client
    // for the provider), oauth2_receiver_unavailable (the loopback port is
    // taken; no browser is opened).
    std::optional<std::string> start(const std::string& provider, std::string_view typed_address);
    // 1 while a flow runs, else 0 (UI thread).
    int status() const { return running_ ? 1 : 0; }
    bool running() const { return running_; }
    // Stops the running flow: its receiver stops, its completion is dropped.
    void stop();

    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

private:
    struct Flow;
    void finish(const std::shared_ptr<Flow>& flow, Outcome outcome);
    // The worker that waits for the browser's redirect and posts the outcome.
    void _start_worker(std::shared_ptr<Flow> flow);
    // Runs on the worker: the redirect, and for a code its exchange for tokens.
    static Outcome _wait_for_outcome(Flow& flow, std::chrono::milliseconds timeout);

    SignInFactory sign_in_;
    Post post_;
    OpenUrl open_url_;
    InternetProbe internet_;
    OnDone on_done_;
    std::chrono::milliseconds timeout_ = DEFAULT_TIMEOUT;
    bool running_ = false;
    std::shared_ptr<Flow> flow_;
};

}  // namespace merovan
