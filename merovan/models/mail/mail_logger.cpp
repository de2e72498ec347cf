/*
 * Writes the mail clients' texts to one Qt logging category. The four levels share line(), which
 * masks addresses and adds the prefix, and error() can first extend the text with the trace of the
 * exception being handled.
 */
#include "merovan/models/mail/mail_logger.h"

#include <QString>

#include <exception>
#include <string>

#include "merovan/utils/base/path_hiding_formatter.h"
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

void SimpleLogger::error(std::string_view text, bool with_trace, const SourceLocation& where)
{
    // current_exception() is null outside a catch, so asking for a trace there still logs the
    // plain text.
    const std::exception_ptr failure = with_trace ? std::current_exception() : nullptr;
    if (!failure) {
        qCCritical(email_reader_lc).noquote() << line("[ERROR] ", text);
        return;
    }
    std::string traced;
    // Rethrowing is how the type of the held exception is found out; both handlers end it here, so
    // nothing leaves the logger by this path.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        traced = PathHidingFormatter::with_trace(text, e, where);
    } catch (...) {
        // An exception not derived from std::exception has no text to show, so the trace gives the
        // caller's place alone.
        traced = std::string(text) + "\n" + std::string(PathHidingFormatter::TRACE_HEADER) + "\n  File \"" +
                 where.file_name() + "\", line " + std::to_string(where.line()) + ", in " + where.function_name() +
                 "\nan exception of unknown type";
    }
    // The whole trace goes through line(), so addresses inside the exception's own text are masked
    // as well.
    qCCritical(email_reader_lc).noquote() << line("[ERROR] ", traced);
}

void SimpleLogger::debug(std::string_view text)
{
    qCDebug(email_reader_lc).noquote() << line("[DEBUG] ", text);
}

}  // namespace merovan
