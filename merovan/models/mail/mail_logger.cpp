#include "merovan/models/mail/mail_logger.h"

#include <QString>

#include "merovan/utils/base/utils_model.h"

namespace merovan {

Q_LOGGING_CATEGORY(email_reader_lc, SimpleLogger::CHANNEL)

namespace {

QString line(const char* prefix, std::string_view text)
{
    return QString::fromLatin1(prefix) + UtilsModel::obfuscate_email(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

}  // namespace

SimpleLogger::SimpleLogger() = default;

const QLoggingCategory& SimpleLogger::category()
{
    return email_reader_lc();
}

void SimpleLogger::info(std::string_view text)
{
    qCInfo(email_reader_lc).noquote() << line("[INFO] ", text);
}

void SimpleLogger::warning(std::string_view text)
{
    qCWarning(email_reader_lc).noquote() << line("[WARN] ", text);
}

void SimpleLogger::error(std::string_view text, bool)
{
    qCCritical(email_reader_lc).noquote() << line("[ERROR] ", text);
}

void SimpleLogger::debug(std::string_view text)
{
    qCDebug(email_reader_lc).noquote() << line("[DEBUG] ", text);
}

}  // namespace merovan
