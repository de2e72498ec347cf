#pragma once

#include <QLoggingCategory>

#include <functional>
#include <string>
#include <string_view>

#include "merovan/utils/base/source_location.h"

namespace merovan {

// What the mail clients log through: one text per call. An error logged
// while a failure is being handled (inside its catch) may ask for its trace:
// the place that caught it and what the failure says of itself, its type and
// text and those of the failures nested in it. A logger masks every e-mail
// address of a text itself, so callers hand plain texts (masking twice would
// garble the address).
class Logger {
public:
    virtual ~Logger() = default;
    virtual void info(std::string_view text) = 0;
    virtual void warning(std::string_view text) = 0;
    // `where` is the caller's place, for the trace.
    virtual void error(std::string_view text, bool with_trace = false,
                       const SourceLocation& where = SourceLocation::current()) = 0;
    virtual void debug(std::string_view text) = 0;
};

// The logger of the mail download: the program's log on the channel
// "email_reader", each text behind "[INFO] ", "[WARN] ", "[ERROR] " or
// "[DEBUG] ". Every e-mail address in a text is masked before it is written.
// Thread-safe.
class SimpleLogger : public Logger {
public:
    static constexpr const char* CHANNEL = "email_reader";

    SimpleLogger();
    void info(std::string_view text) override;
    void warning(std::string_view text) override;
    void error(std::string_view text, bool with_trace = false,
               const SourceLocation& where = SourceLocation::current()) override;
    void debug(std::string_view text) override;

    // The channel's category, for code that logs through Qt directly.
    static const QLoggingCategory& category();
};

}  // namespace merovan
