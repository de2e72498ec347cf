#pragma once

#include <optional>
#include <string>

#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/mail_service_settings.h"
#include "merovan/utils/base/oauth_client_config.h"

namespace merovan {

// What the mail models take from their surroundings instead of the
// process-wide session. A window builds it from the session:
//   MailEnvironment{session.model_context(), session.OAUTH2_CLIENTS(),
//                   session.REDIRECT_URI.toStdString()}
struct MailEnvironment {
    ModelContext context;            // data folder, signed-in user, key provider, clock
    OAuthClientTable oauth_clients;  // provider to its OAuth client
    std::string redirect_uri = "http://localhost:8000";
    // The mail and sign-in hosts; nothing: those of the service configuration library.
    std::optional<MailServiceSettings> settings;

    // The settings given, else the library's, else empty ones (every remote
    // call then fails for want of an address).
    MailServiceSettings resolved_settings() const;
};

}  // namespace merovan
