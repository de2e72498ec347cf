/*
 * Resolves the mail service settings anew at each call, asking the library only when none were set
 * explicitly.
 */
#include "merovan/models/mail/mail_environment.h"

#include "merovan/utils/app/tessarin_manager.h"

namespace merovan {

MailServiceSettings MailEnvironment::resolved_settings() const
{
    if (settings)
        return *settings;
    return TessarinManager::get_mail_services().value_or(MailServiceSettings{});
}

}  // namespace merovan
