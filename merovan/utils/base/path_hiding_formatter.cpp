/*
 * Writes exception traces and prepares record texts for the log. Building is one chain: with_trace
 * puts a message in front of trace, which writes the header and the catching place and then lets
 * append_exception walk from the caught exception down to its innermost cause. Two independent
 * passes over a finished text both use the header to tell message from trace: one shortens the
 * quoted paths, the other escapes control characters. No state is kept between calls.
 */
#include "merovan/utils/base/path_hiding_formatter.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

bool is_separator(char c, bool windows)
{
    return c == '/' || (windows && c == '\\');
}

// Empty parts are skipped, so leading, doubled and trailing separators do not count:
// "/srv/app//main.cpp" has the parts "srv", "app" and "main.cpp" and gives ".../app/main.cpp".
std::string shortened(std::string_view path, bool windows)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end, so the last part is closed without a separator after it.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i], windows)) {
            if (i > start)
                parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    // An empty path, or one of separators alone, has no name to keep and is returned as it is.
    if (parts.empty())
        return std::string(path);
    if (parts.size() == 1)
        return std::string(parts.back());
    std::string out = ".../";
    out += parts[parts.size() - 2];
    out += '/';
    out += parts.back();
    return out;
}

std::string type_name(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with std::free and
    // not with delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
    // std::throw_with_nested wraps the thrown type; the trace names the type thrown.
    static constexpr std::string_view WRAPPER = "std::_Nested_exception<";
    if (name.starts_with(WRAPPER) && name.ends_with('>'))
        name = name.substr(WRAPPER.size(), name.size() - WRAPPER.size() - 1);
    return name;
}

void append_exception(std::string& out, const std::exception& error)
{
    out += type_name(error);
    out += ": ";
    out += Utf8Utils::escaped_controls(error.what());
    // rethrow_if_nested simply returns when nothing is nested, which ends the recursion; otherwise
    // the inner exception arrives in one of the handlers below.
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& nested) {
        out += "\nCaused by: ";
        append_exception(out, nested);
    } catch (...) {
        out += "\nCaused by: an exception of unknown type";
    }
}

}  // namespace

std::string PathHidingFormatter::hide_paths(std::string_view trace, bool windows_separators)
{
    static constexpr std::string_view OPEN = "File \"";
    std::string out;
    out.reserve(trace.size());
    std::size_t pos = 0;
    while (pos < trace.size()) {
        const std::size_t hit = trace.find(OPEN, pos);
        if (hit == std::string_view::npos)
            break;
        const std::size_t path_start = hit + OPEN.size();
        const std::size_t close = trace.find('"', path_start);
        // Without a closing quote there is no path to cut; the text from pos on is then copied
        // unchanged after the loop.
        if (close == std::string_view::npos)
            break;
        out.append(trace.substr(pos, path_start - pos));
        out += shortened(trace.substr(path_start, close - path_start), windows_separators);
        out += '"';
        pos = close + 1;
    }
    out.append(trace.substr(pos));
    return out;
}

std::string PathHidingFormatter::format_record_text(std::string_view text)
{
    // The first header counts here, so the paths of every later trace in the same text are
    // shortened too.
    const std::size_t trace_start = text.find(TRACE_HEADER);
    if (trace_start == std::string_view::npos)
        return std::string(text);
#if defined(_WIN32)
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    std::string out(text.substr(0, trace_start));
    out += hide_paths(text.substr(trace_start), windows);
    return out;
}

std::string PathHidingFormatter::escape_record_text(std::string_view text)
{
    std::string marker = "\n";
    marker += TRACE_HEADER;
    // The header must follow a line break. Searching from the end makes a header quoted inside the
    // message part of the message, which is escaped.
    const std::size_t trace_start = text.rfind(marker);
    if (trace_start == std::string_view::npos)
        return Utf8Utils::escaped_controls(text);
    std::string out = Utf8Utils::escaped_controls(text.substr(0, trace_start));
    // Line by line from the header: a break before a line of the trace's own shape stays.
    std::string_view rest = text.substr(trace_start + 1);
    for (;;) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const char c = line.empty() ? '\0' : line.front();
        const bool own = c == ' ' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // The first line handled is the header itself, whose "T" keeps its break. An empty line or
        // one starting with a digit is joined to the line before it by a visible \n.
        out += own ? "\n" : "\\n";
        out += Utf8Utils::escaped_controls(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

std::string PathHidingFormatter::trace(const std::exception& error, const SourceLocation& where)
{
    std::string out(TRACE_HEADER);
    out += "\n  File \"";
    out += where.file_name();
    out += "\", line ";
    out += std::to_string(where.line());
    out += ", in ";
    out += where.function_name();
    out += '\n';
    append_exception(out, error);
    return out;
}

std::string PathHidingFormatter::with_trace(std::string_view message, const std::exception& error,
                                            const SourceLocation& where)
{
    std::string out(message);
    out += '\n';
    out += trace(error, where);
    return out;
}

}  // namespace merovan
