/*
 * Maps mailbox names to the keys "INBOX" and "SENT" and reads the lines of an IMAP LIST answer.
 * find_mailbox_by_flags splits a line with tokenize_list_line, lets the server's flags decide
 * first and falls back on normalize_mailbox_name for the name itself. The tables are constant and
 * the methods change no member.
 */
#include "merovan/models/mail/mailbox_normalizer_model.h"

#include <cstdio>
#include <utility>

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

struct NameKey {
    std::string_view name;
    std::string_view key;
};

// Searched before the provider's own patterns, so these names mean the same for every provider.
constexpr NameKey LANGUAGE_TABLE[] = {
    {"Bandeja de entrada", "INBOX"},
    {"Bandeja de salida", "SENT"},
    {"Sent", "SENT"},
    {"Inbox", "INBOX"},
};

struct ProviderPatterns {
    std::string_view provider;
    std::vector<std::string_view> inbox;
    std::vector<std::string_view> sent;
};

// Built once, at the first call. The views point at string literals, which live as long as the
// program.
const std::vector<ProviderPatterns>& provider_patterns()
{
    static const std::vector<ProviderPatterns> table = {
        {"Google", {"INBOX", "Inbox"}, {"[Gmail]/Sent Mail", "[Gmail]/Enviados", "Sent", "SENT"}},
        {"Microsoft", {"Inbox", "INBOX", "Bandeja de entrada"}, {"Sent Items", "Sent", "Elementos enviados"}},
        {"Yahoo", {"Inbox", "INBOX"}, {"Sent", "Bulk Mail"}},
        {"Other", {"INBOX", "Inbox"}, {"Sent", "Sent Items"}},
    };
    return table;
}

// Bytes outside a to z pass unchanged, so UTF-8 names stay intact and only ASCII letters compare
// without case.
std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains(const std::vector<std::string_view>& list, std::string_view name)
{
    for (std::string_view entry : list)
        if (entry == name)
            return true;
    return false;
}

}  // namespace

// An empty provider becomes "Other". A name without a row in the pattern table is kept, and then
// just the language table and the "INBOX"/"SENT" comparison can match.
MailboxNormalizerModel::MailboxNormalizerModel(std::string provider, TextLookup translation_model)
    : provider_(provider.empty() ? std::string("Other") : std::move(provider)),
      translation_model_(std::move(translation_model))
{
}

std::optional<std::string> MailboxNormalizerModel::normalize_mailbox_name(std::string_view name, bool fallback) const
{
    // An empty name gives nothing even when fallback is asked for.
    if (name.empty())
        return std::nullopt;
    for (const NameKey& entry : LANGUAGE_TABLE)
        if (entry.name == name)
            return std::string(entry.key);
    // This step ignores case, so "iNbOx" gives "INBOX", while the tables before and after it need
    // the exact spelling.
    const std::string upper = upper_ascii(name);
    if (upper == "INBOX" || upper == "SENT")
        return upper;
    // "Sent Items" shows the provider's part: for "Microsoft" it gives "SENT", while for "Google"
    // no pattern matches and the fallback decides.
    for (const ProviderPatterns& patterns : provider_patterns()) {
        if (patterns.provider != provider_)
            continue;
        if (contains(patterns.inbox, name))
            return std::string("INBOX");
        if (contains(patterns.sent, name))
            return std::string("SENT");
    }
    if (fallback)
        return std::string(name);
    return std::nullopt;
}

// For example, (\HasNoChildren \Sent) "/" "My \"old\" mail" gives three tokens: the group with its
// brackets, then / and then My "old" mail.
std::vector<std::string> MailboxNormalizerModel::tokenize_list_line(std::string_view line)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '"') {
            std::string text;
            ++i;
            while (i < n && line[i] != '"') {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the text. A backslash at the very end of the line is kept.
                if (line[i] == '\\' && i + 1 < n)
                    ++i;
                text.push_back(line[i]);
                ++i;
            }
            ++i;  // the closing quote (or the end)
            tokens.push_back(std::move(text));
        } else if (c == '(') {
            const std::size_t start = i;
            int depth = 0;
            // Counts depth so that inner groups stay in one token; a group that is never closed
            // runs to the end of the line.
            for (; i < n; ++i) {
                if (line[i] == '(')
                    ++depth;
                else if (line[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            tokens.emplace_back(line.substr(start, i - start));
        } else {
            const std::size_t start = i;
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
                ++i;
            tokens.emplace_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

MailboxList MailboxNormalizerModel::find_mailbox_by_flags(const std::vector<std::string>& lines) const
{
    MailboxList out;
    for (const std::string& line : lines) {
        // Checked before the line is split, so no invalid bytes get into the names of the result.
        if (!Utf8Utils::is_valid(line)) {
            std::fputs("Skipping a mailbox line that is not UTF-8\n", stdout);
            continue;
        }
        const std::vector<std::string> tokens = tokenize_list_line(line);
        if (tokens.size() < 3)
            continue;
        // Both brackets are optional here, so a first token without them is read as plain flags.
        // The views made below point into tokens[0].
        std::string_view group = tokens[0];
        if (group.starts_with('('))
            group.remove_prefix(1);
        if (group.ends_with(')'))
            group.remove_suffix(1);
        std::vector<std::string_view> flags;
        std::size_t pos = 0;
        while (pos < group.size()) {
            const std::size_t end = group.find(' ', pos);
            const std::string_view flag = group.substr(pos, end == std::string_view::npos ? end : end - pos);
            if (!flag.empty())
                flags.push_back(flag);
            if (end == std::string_view::npos)
                break;
            pos = end + 1;
        }
        auto has = [&](std::string_view wanted) {
            for (std::string_view flag : flags)
                if (flag == wanted)
                    return true;
            return false;
        };
        // A \Noselect entry cannot be opened, and \All shows the messages of the whole store, so
        // they would turn up a second time.
        if (has("\\Noselect") || has("\\All"))
            continue;
        const std::string& name = tokens[2];
        std::string value;
        // The flags come before the name, so a sent mailbox called "Verzonden" still becomes
        // "SENT". Without either flag the name is normalised, and an unknown one is kept.
        if (has("\\Sent"))
            value = "SENT";
        else if (has("\\Inbox"))
            value = "INBOX";
        else
            value = normalize_mailbox_name(name).value_or(name);
        out.set(name, std::move(value));
    }
    return out;
}

Json MailboxNormalizerModel::process_server_mailboxes(const MailboxList& server_mailboxes)
{
    Json out = Json::object();
    // Entries start with active 0, so a newly listed mailbox is not downloaded until it is
    // selected.
    for (const auto& [id, name] : server_mailboxes)
        out[name] = Json{{"server_id", id}, {"active", 0}};
    return out;
}

// Ignores ASCII case: "Inbox" is a default mailbox, "Sent Items" is not.
bool MailboxNormalizerModel::is_default_mailbox(std::string_view name)
{
    const std::string upper = upper_ascii(name);
    return upper == DEFAULT_MAILBOXES[0] || upper == DEFAULT_MAILBOXES[1];
}

}  // namespace merovan
