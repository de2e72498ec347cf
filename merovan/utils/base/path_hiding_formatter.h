#pragma once

#include <exception>
#include "merovan/utils/base/source_location.h"
#include <string>
#include <string_view>

namespace merovan {

// Exception traces in the log name files as ".../folder/file", never by their
// full path: the log leaves the machine with support requests.
class PathHidingFormatter {
public:
    // Marks the start of a trace inside a record's text; what comes before it
    // is the message, which is written unchanged.
    static constexpr std::string_view TRACE_HEADER = "Traceback (most recent call last):";

    // Every File "<path>" becomes File ".../<folder>/<file>" (File "<file>"
    // when the path has no folder). With windows_separators both "/" and "\"
    // split the path, otherwise only "/".
    static std::string hide_paths(std::string_view trace, bool windows_separators = false);

    // The record's text with the paths of its trace hidden, by this system's separators.
    static std::string format_record_text(std::string_view text);

    // The record's text as one log line plus the lines of its trace: every
    // control character of the message (the text before the last trace) is
    // escaped (Utf8Utils::escaped_controls), so outside text such as a
    // mailbox name with CR/LF cannot split the record or forge another one.
    // In the trace a line break is kept only before a line that begins with
    // a blank, a letter or "_" (its own lines: "  File ...", the exception's
    // type, "Caused by: ..."); a record line of the log begins with a digit.
    static std::string escape_record_text(std::string_view text);

    // A trace for an exception caught at `where`: the header, the catching
    // function's file and line, then the exception's type and message (and
    // those of the exceptions nested in it), each message on one line with
    // its control characters escaped.
    static std::string trace(const std::exception& error, const SourceLocation& where = SourceLocation::current());
    // The message followed by the trace on its own lines.
    static std::string with_trace(std::string_view message, const std::exception& error,
                                  const SourceLocation& where = SourceLocation::current());
};

}  // namespace merovan
