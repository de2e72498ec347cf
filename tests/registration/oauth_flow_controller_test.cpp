// The OAuth2 sign-in flow with a stand-in protocol and receiver.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

#include "merovan/controllers/registration/oauth_flow_controller.h"
#include "tests/support/event_waits.h"

using namespace merovan;
using merovan::test::run_events_for;
using merovan::test::wait_until;
using Outcome = OAuthFlowController::Outcome;

namespace {

// A receiver the test answers; it records what it was asked.
class FakeReceiver : public OAuthReceiver {
public:
    bool start() override
    {
        started = true;
        return can_listen;
    }
    OAuthRedirect wait(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(mutex);
        waited_for = timeout;
        changed.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
    void stop() override { deliver({OAuthRedirect::Kind::Cancelled, ""}); }
    void deliver(OAuthRedirect redirect)
    {
        std::lock_guard lock(mutex);
        if (!answer)
            answer = std::move(redirect);
        changed.notify_all();
    }

    bool can_listen = true;
    bool started = false;
    std::chrono::milliseconds waited_for{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<OAuthRedirect> answer;
};

class FakeSignIn : public OAuthSignIn {
public:
    explicit FakeSignIn(std::shared_ptr<FakeReceiver> r, std::vector<std::string>* log) : receiver(std::move(r)), log(log) {}
    std::optional<std::string> authorization_url(std::string_view provider, std::string_view address) override
    {
        log->push_back("url " + std::string(provider) + " " + std::string(address));
        return "https://idp.example/auth?login_hint=" + std::string(address);
    }
    std::unique_ptr<OAuthReceiver> make_receiver() override
    {
        struct Shared : OAuthReceiver {
            std::shared_ptr<FakeReceiver> r;
            bool start() override { return r->start(); }
            OAuthRedirect wait(std::chrono::milliseconds t) override { return r->wait(t); }
            void stop() override { r->stop(); }
        };
        auto shared = std::make_unique<Shared>();
        shared->r = receiver;
        return shared;
    }
    OAuthExchange exchange(std::string_view, std::string_view code) override
    {
        if (code == "bad-code")
            return {std::nullopt, "El correo electrónico no coincide"};
        return {Json{{"access_token", "at-" + std::string(code)}, {"expires_at", 1800000000}, {"refresh_token", "rt"}},
                {}};
    }
    std::shared_ptr<FakeReceiver> receiver;
    std::vector<std::string>* log;
};

class FlowTest : public ::testing::Test {
protected:
    std::unique_ptr<OAuthFlowController> make()
    {
        auto controller = std::make_unique<OAuthFlowController>(
            [this](const std::string& provider) -> std::unique_ptr<OAuthSignIn> {
                if (provider == "Yahoo")
                    return nullptr;
                return std::make_unique<FakeSignIn>(receiver, &log);
            },
            [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); },
            [this](const std::string& url) {
                log.push_back("browser " + url);
                // The receiver listens before the browser opens.
                EXPECT_TRUE(receiver->started);
                return true;
            },
            [this] { return online; },
            [this](const Outcome& outcome) { outcomes.push_back(outcome); });
        controller->set_timeout(std::chrono::seconds(7));
        return controller;
    }
    std::shared_ptr<FakeReceiver> receiver = std::make_shared<FakeReceiver>();
    std::vector<std::string> log;
    std::vector<Outcome> outcomes;
    bool online = true;
};

}  // namespace

TEST_F(FlowTest, ACodeBecomesTokensForTheAccountCapturedAtTheStart)
{
    auto flow = make();
    EXPECT_EQ(flow->start("Google", " Ventas@Gmail.com "), std::nullopt);
    EXPECT_EQ(flow->status(), 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "url Google Ventas@Gmail.com");
    EXPECT_EQ(log[1], "browser https://idp.example/auth?login_hint=Ventas@Gmail.com");
    // A second click while the flow runs opens nothing.
    EXPECT_EQ(flow->start("Google", "otra@gmail.com"), "oauth2_verification_in_progress");
    EXPECT_EQ(log.size(), 2u);

    receiver->deliver({OAuthRedirect::Kind::Code, "c0de"});
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }));
    EXPECT_EQ(receiver->waited_for, std::chrono::seconds(7));
    EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Success);
    EXPECT_EQ(outcomes[0].account, "ventas@gmail.com");
    EXPECT_EQ(outcomes[0].tokens["access_token"], "at-c0de");
    EXPECT_EQ(flow->status(), 0);
}

TEST_F(FlowTest, RefusalsOpenNoBrowser)
{
    auto flow = make();
    EXPECT_EQ(flow->start("Google", " \t"), "email_required");
    EXPECT_EQ(flow->start("Yahoo", "a@yahoo.com"), "oauth2_client_missing");
    online = false;
    EXPECT_EQ(flow->start("Google", "a@gmail.com"), "no_internet_connection");
    online = true;
    receiver->can_listen = false;
    EXPECT_EQ(flow->start("Google", "a@gmail.com"), "oauth2_receiver_unavailable");
    for (const std::string& line : log)
        EXPECT_EQ(line.rfind("browser", 0), std::string::npos) << line;
    EXPECT_EQ(flow->status(), 0);
}

TEST_F(FlowTest, FailuresArriveTyped)
{
    // Plain texts in the table: for an array of aggregates holding
    // std::string, GCC 12 at -O3 warns falsely that the strings may be used
    // uninitialised (-Wmaybe-uninitialized).
    struct Case {
        OAuthRedirect::Kind redirect;
        const char* value;
        Outcome::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {OAuthRedirect::Kind::Timeout, "Timeout: No code received, you need to try again.", Outcome::Kind::Timeout,
         "Timeout: No code received, you need to try again."},
        {OAuthRedirect::Kind::ProviderError, "Error: access_denied", Outcome::Kind::ProviderError,
         "Error: access_denied"},
        {OAuthRedirect::Kind::InvalidState, "Error: Invalid state parameter.", Outcome::Kind::InvalidState,
         "Error: Invalid state parameter."},
        {OAuthRedirect::Kind::Code, "bad-code", Outcome::Kind::Failed, "El correo electrónico no coincide"},
    };
    for (const Case& c : cases) {
        receiver = std::make_shared<FakeReceiver>();
        outcomes.clear();
        auto flow = make();
        ASSERT_EQ(flow->start("Microsoft", "a@outlook.com"), std::nullopt);
        receiver->deliver({c.redirect, c.value});
        ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes[0].kind, c.kind);
        EXPECT_EQ(outcomes[0].message, c.message);
        EXPECT_EQ(outcomes[0].provider, "Microsoft");
        EXPECT_EQ(flow->status(), 0);
    }
}

TEST_F(FlowTest, StoppingEndsTheReceiverAndDropsTheCompletion)
{
    {
        auto flow = make();
        ASSERT_EQ(flow->start("Google", "a@gmail.com"), std::nullopt);
        flow->stop();
        EXPECT_EQ(flow->status(), 0);
        ASSERT_TRUE(receiver->answer);
        EXPECT_EQ(receiver->answer->kind, OAuthRedirect::Kind::Cancelled);
        // A new flow may start once the old one is stopped.
        auto second = std::make_shared<FakeReceiver>();
        receiver = second;
        ASSERT_EQ(flow->start("Google", "b@gmail.com"), std::nullopt);
        second->deliver({OAuthRedirect::Kind::Code, "x"});
        ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }));
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].account, "b@gmail.com");
    }
    // A flow whose window closes (the controller goes) reports nothing.
    outcomes.clear();
    receiver = std::make_shared<FakeReceiver>();
    auto keep = receiver;
    {
        auto flow = make();
        ASSERT_EQ(flow->start("Google", "c@gmail.com"), std::nullopt);
    }
    keep->deliver({OAuthRedirect::Kind::Code, "late"});
    run_events_for(200);
    EXPECT_TRUE(outcomes.empty());
}
