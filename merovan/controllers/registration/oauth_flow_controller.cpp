#include "merovan/controllers/registration/oauth_flow_controller.h"

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <mutex>
#include <stop_token>

#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/worker_registry.h"

Q_LOGGING_CATEGORY(lcOAuthFlow, "oauth_flow_controller")

namespace merovan {

// One flow: what the worker and the UI thread share. The worker holds it
// until it has posted; `live` is cleared (UI thread) when the flow is stopped.
struct OAuthFlowController::Flow {
    std::string provider;
    std::string account;
    std::shared_ptr<OAuthSignIn> sign_in;
    std::shared_ptr<OAuthReceiver> receiver;
    std::atomic<bool> live{true};
};

OAuthFlowController::OAuthFlowController(SignInFactory sign_in, Post post, OpenUrl open_url, InternetProbe internet,
                                         OnDone on_done)
    : sign_in_(std::move(sign_in)),
      post_(std::move(post)),
      open_url_(std::move(open_url)),
      internet_(std::move(internet)),
      on_done_(std::move(on_done))
{
}

OAuthFlowController::~OAuthFlowController()
{
    stop();
}

std::optional<std::string> OAuthFlowController::start(const std::string& provider, std::string_view typed_address)
{
    const std::string address = UtilsModel::sanitize_string(typed_address);
    if (address.empty())
        return "email_required";
    if (internet_ && !internet_())
        return "no_internet_connection";
    if (running_)
        return "oauth2_verification_in_progress";
    std::shared_ptr<OAuthSignIn> sign_in = sign_in_ ? sign_in_(provider) : nullptr;
    if (!sign_in)
        return "oauth2_client_missing";
    const std::optional<std::string> url = sign_in->authorization_url(provider, address);
    if (!url)
        return "oauth2_client_missing";
    std::shared_ptr<OAuthReceiver> receiver = sign_in->make_receiver();
    // Listening before the browser opens: a redirect can never come too early.
    if (!receiver || !receiver->start())
        return "oauth2_receiver_unavailable";

    auto flow = std::make_shared<Flow>();
    flow->provider = provider;
    flow->account = QString::fromStdString(address).toLower().toStdString();
    flow->sign_in = std::move(sign_in);
    flow->receiver = std::move(receiver);
    if (open_url_ && !open_url_(*url))
        qCWarning(lcOAuthFlow) << "The browser could not be asked to open the sign-in page";
    running_ = true;
    flow_ = flow;

    _start_worker(flow);
    return std::nullopt;
}

void OAuthFlowController::_start_worker(std::shared_ptr<Flow> flow)
{
    const std::chrono::milliseconds timeout = timeout_;
    Post post = post_;
    // The worker touches nothing of the window: it posts, and the UI thread
    // ends the flow when the post runs.
    auto complete = [this, post](std::shared_ptr<Flow> flow, Outcome outcome) {
        if (!post)
            return;
        post([this, flow, outcome = std::move(outcome)]() mutable {
            if (!flow->live.load())
                return;
            finish(flow, std::move(outcome));
        });
    };
    WorkerRegistry::instance().start("OAuth2Executor", [flow, timeout, complete](std::stop_token stop) {
        std::stop_callback on_stop(stop, [flow] { flow->receiver->stop(); });
        Outcome outcome = _wait_for_outcome(*flow, timeout);
        if (flow->live.load())
            complete(flow, std::move(outcome));
    });
}

OAuthFlowController::Outcome OAuthFlowController::_wait_for_outcome(Flow& flow, std::chrono::milliseconds timeout)
{
    Outcome outcome;
    outcome.account = flow.account;
    outcome.provider = flow.provider;
    const OAuthRedirect redirect = flow.receiver->wait(timeout);
    switch (redirect.kind) {
        case OAuthRedirect::Kind::Code: {
            OAuthExchange exchange;
            try {
                exchange = flow.sign_in->exchange(flow.provider, redirect.value);
            } catch (const std::exception& e) {
                exchange.error = e.what();
            }
            if (exchange.tokens) {
                outcome.kind = Outcome::Kind::Success;
                outcome.tokens = std::move(*exchange.tokens);
            } else {
                outcome.kind = Outcome::Kind::Failed;
                outcome.message = exchange.error;
            }
            break;
        }
        case OAuthRedirect::Kind::Timeout:
            outcome.kind = Outcome::Kind::Timeout;
            outcome.message = redirect.value;
            break;
        case OAuthRedirect::Kind::ProviderError:
            outcome.kind = Outcome::Kind::ProviderError;
            outcome.message = redirect.value;
            break;
        case OAuthRedirect::Kind::InvalidState:
            outcome.kind = Outcome::Kind::InvalidState;
            outcome.message = redirect.value;
            break;
        case OAuthRedirect::Kind::Cancelled:
            outcome.kind = Outcome::Kind::Cancelled;
            outcome.message = redirect.value.empty() ? "Error: OAuth2 flow cancelled" : redirect.value;
            break;
    }
    return outcome;
}

void OAuthFlowController::finish(const std::shared_ptr<Flow>& flow, Outcome outcome)
{
    if (flow != flow_)
        return;
    running_ = false;
    flow_.reset();
    flow->live.store(false);
    if (on_done_)
        on_done_(outcome);
}

void OAuthFlowController::stop()
{
    if (!flow_)
        return;
    flow_->live.store(false);
    flow_->receiver->stop();
    flow_.reset();
    running_ = false;
}

}  // namespace merovan
