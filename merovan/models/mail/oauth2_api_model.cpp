/*
 * Runs a one-route web server that catches the browser's return from a sign-in and passes the
 * result to another thread. The constructor configures the server and its route, start binds the
 * port on the caller's thread and then serves on a second one, and the route handler stores the
 * outcome under a mutex before it sets the event. run waits for that event or its time-out and
 * then calls stop, which ends the serving loop but does not join its thread; the destructor does
 * that.
 */
#include "merovan/models/mail/oauth2_api_model.h"

#include <httplib.h>

#include <QLoggingCategory>

#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "merovan/utils/base/base64_utils.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/app/tessarin_manager.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "oauth2_api_model")

}  // namespace

// Defined here so that includers of the header do not pull in httplib. The destructor has to stay
// in this file too, because unique_ptr needs the complete type to delete it.
struct OAuth2ApiModel::Server {
    httplib::Server http;
};

// The route handler captures this, so the object must keep its address while the server lives; the
// deleted copy operations also rule out moving.
OAuth2ApiModel::OAuth2ApiModel(PkceParams params, QString icon_path, TextLookup translation_model, int port,
                               std::string website)
    : params_(std::move(params)),
      icon_path_(std::move(icon_path)),
      translation_model_(std::move(translation_model)),
      port_(port),
      website_(std::move(website)),
      server_(std::make_unique<Server>())
{
    // A website passed in wins over the settings; with neither, website_ stays empty.
    if (website_.empty())
        if (std::optional<MailServiceSettings> settings = TessarinManager::get_mail_services())
            website_ = settings->product_website;
    // One request at a time; the server's own request log stays quiet.
    server_->http.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server_->http.set_logger([](const httplib::Request&, const httplib::Response&) {});
    // No SO_REUSEPORT: a second listener on the port must fail, not share it.
    server_->http.set_socket_options([](socket_t sock) {
        // SO_REUSEADDR lets a new sign-in bind the port while closed connections of an earlier one
        // still linger in TIME_WAIT.
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Each answer closes its connection, so stopping never waits for an idle browser.
    server_->http.set_keep_alive_max_count(1);
    server_->http.set_tcp_nodelay(true);
    // Done before the server thread exists, so the handler table is not changed while it is being
    // read.
    setup_routes();
}

OAuth2ApiModel::~OAuth2ApiModel()
{
    // stop only asks the loop to end. The join must follow, because the thread uses members of
    // this object and destroying a joinable std::thread terminates the program.
    stop();
    if (thread_.joinable())
        thread_.join();
}

std::string OAuth2ApiModel::text(std::string_view key) const
{
    return translation_model_ ? translation_model_(key) : std::string(key);
}

// Returns a copy, since the server thread may replace the text. Until an outcome is stored this is
// TIMEOUT_TEXT, which is also what a cancelled wait leaves.
std::string OAuth2ApiModel::received_code() const
{
    std::lock_guard lock(mutex_);
    return received_code_;
}

// The text is stored before the event is set, so a woken waiter finds the outcome. The lock is
// released first, so that the waiter does not run into it.
void OAuth2ApiModel::set_received(std::string code)
{
    {
        std::lock_guard lock(mutex_);
        received_code_ = std::move(code);
    }
    code_received_event_.set();
}

// Works in one pass, so the "&" of a replacement is not escaped again: "a<b" becomes "a&lt;b".
// Both quote characters are covered, which lets the result stand inside attribute values as well
// as in text.
std::string OAuth2ApiModel::html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The icon is embedded because the server has no route that could serve an image. An unset path,
// an unreadable file and an empty file all give "", and _html_page then draws the letter M
// instead.
std::string OAuth2ApiModel::_icon_data_uri() const
{
    if (icon_path_.isEmpty())
        return {};
    std::ifstream in(icon_path_.toStdString(), std::ios::binary);
    if (!in) {
        qCDebug(lc) << "Failed to encode icon: the file cannot be read";
        return {};
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    if (data.empty())
        return {};
    return "data:image/png;base64," + Base64Utils::encode(data);
}

std::string OAuth2ApiModel::_html_page(std::string_view title_key, std::string_view message_key,
                                       const std::string& cta_address, std::string_view cta_key,
                                       std::string_view error_value) const
{
    const std::string title = html_escape(text(title_key));
    std::string message = text(message_key);
    // The message is cut at its first "{}" and the pieces are escaped separately: "Failed: {}."
    // with the error "a<b" gives "Failed: a&lt;b.". A message without "{}" drops error_value.
    const std::string escaped_message = [&] {
        const std::size_t at = message.find("{}");
        if (at == std::string::npos)
            return html_escape(message);
        return html_escape(message.substr(0, at)) + html_escape(error_value) + html_escape(message.substr(at + 2));
    }();
    const std::string icon = _icon_data_uri();
    std::string page;
    page.reserve(4096);
    page += "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>Merovan \xE2\x80\x93 " + title + "</title>\n";
    if (!icon.empty())
        page += "<link rel=\"icon\" type=\"image/png\" href=\"" + icon + "\">\n";
    page += "<style>\n"
            "body{margin:0;background:#f7f9fc;color:#1f2937;"
            "font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,Helvetica,Arial,sans-serif;}\n"
            ".card{max-width:560px;margin:8vh auto 0;background:#fff;border:1px solid #e5e7eb;border-radius:14px;"
            "box-shadow:0 10px 25px rgba(0,0,0,.06);overflow:hidden;}\n"
            ".band{background:#0ea5e9;color:#fff;display:flex;align-items:center;gap:10px;padding:14px 20px;}\n"
            ".band img{width:32px;height:32px;border-radius:8px;background:#fff;}\n"
            ".band .logo{font-weight:bold;font-size:22px;}\n"
            ".band .name{font-weight:bold;font-size:18px;}\n"
            ".content{padding:24px 20px;}\n"
            "h1{font-size:20px;margin:0 0 12px;}\n"
            ".cta{display:inline-block;margin-top:12px;background:#0ea5e9;color:#fff;font-weight:bold;"
            "text-decoration:none;padding:10px 16px;border-radius:10px;}\n"
            ".note{color:#6b7280;font-size:13px;margin-top:18px;}\n"
            "</style>\n</head>\n<body>\n<div class=\"card\">\n<div class=\"band\">";
    if (!icon.empty())
        page += "<img src=\"" + icon + "\" alt=\"\">";
    else
        page += "<span class=\"logo\">M</span>";
    page += "<span class=\"name\">Merovan</span></div>\n<div class=\"content\">\n";
    page += "<h1>" + title + "</h1>\n<p>" + escaped_message + "</p>\n";
    // The address holds "&" between its query fields, which must be written as "&amp;" inside the
    // attribute.
    page += "<a class=\"cta\" href=\"" + html_escape(cta_address) + "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
            html_escape(text(cta_key)) + "</a>\n";
    page += "<p class=\"note\">" + html_escape(text("email_auto_close_hint")) + "</p>\n";
    page += "</div>\n</div>\n</body>\n</html>\n";
    return page;
}

void OAuth2ApiModel::setup_routes()
{
    server_->http.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        // Bound to loopback only; the check keeps it so should the binding change.
        if (request.remote_addr != HOST) {
            response.status = 403;
            return;
        }
        const std::string code = request.has_param("code") ? request.get_param_value("code") : std::string();
        const std::string state = request.has_param("state") ? request.get_param_value("state") : std::string();
        const bool has_error = request.has_param("error");
        // An empty expected state counts as invalid; otherwise a request with a bare "state="
        // would match it.
        const bool state_valid = !params_.state.empty() && request.has_param("state") && state == params_.state;
        auto cta = [this](const char* campaign) {
            return website_ + "?" +
                   HttpClient::build_query_string({{"utm_source", "app"}, {"utm_medium", "oauth"}, {"utm_campaign", campaign}});
        };
        // A code with a wrong state and no error falls through to the 400 answer, leaves
        // received_code_ alone and lets the sign-in go on waiting.
        if (request.has_param("code") && state_valid) {
            set_received(code);
            response.set_content(_html_page("auth_success_title", "auth_success_message", cta("oauth_success"),
                                            "cta_visit_merovan"),
                                 "text/html; charset=utf-8");
            return;
        }
        if (has_error) {
            const std::string error = request.get_param_value("error");
            // With a matching state, "error=access_denied" is handed on as "Error: access_denied".
            set_received(state_valid ? "Error: " + error : std::string(INVALID_STATE_TEXT));
            response.set_content(_html_page("auth_failure_title", "auth_failure_message", cta("oauth_failure"),
                                            "cta_visit_merovan", error),
                                 "text/html; charset=utf-8");
            return;
        }
        response.status = 400;
        response.set_content("Invalid request.", "text/plain; charset=utf-8");
    });
}

// The exchange lets the first call alone bind; later calls just report whether a port was bound.
// The socket is already listening when true is returned, so a browser opened right away connects
// even if the loop has not begun to accept.
bool OAuth2ApiModel::start()
{
    if (started_.exchange(true))
        return bound_port_ != 0;
    if (port_ == 0) {
        bound_port_ = server_->http.bind_to_any_port(HOST);
        // httplib reports failure as a negative port; 0 is this class's mark for "not listening".
        if (bound_port_ < 0)
            bound_port_ = 0;
    } else if (server_->http.bind_to_port(HOST, port_)) {
        bound_port_ = port_;
    }
    if (bound_port_ == 0) {
        qCWarning(lc) << "The sign-in receiver cannot listen on its port";
        return false;
    }
    // Not a registry worker: owned and joined by this receiver, which the sign-in's registry worker stops.
    thread_ = std::thread([this] {
        server_->http.listen_after_bind();
        // Tells stop that the loop has ended by itself and is not worth waiting for.
        serving_done_ = true;
    });
    return true;
}

void OAuth2ApiModel::run(std::chrono::milliseconds timeout)
{
    // Nothing listens when the port cannot be bound: no code can come, so
    // the attempt ends now (with the time-out text) instead of at its time-out.
    if (!start()) {
        // Nothing is serving here, but stop also sets the event and so wakes other threads that
        // wait for it.
        stop();
        return;
    }
    if (!code_received_event_.wait(timeout))
        std::fputs("No authorization code arrived in time\n", stdout);
    stop();
}

void OAuth2ApiModel::stop()
{
    // A stop that comes before the server's loop has begun would be lost:
    // wait (briefly) until it runs, then stop it.
    if (thread_.joinable()) {
        // At most 400 waits of 5 ms, about 2 seconds in total. A repeated stop leaves at once when
        // serving_done_ is set.
        for (int i = 0; i < 400 && !serving_done_; ++i) {
            if (server_->http.is_running()) {
                server_->http.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Set even when the server was not started, so that a waiter is released; received_code_ is
    // left as it is.
    code_received_event_.set();
}

}  // namespace merovan
