// The IMAP response reader and value parser, on bytes as servers send them.
#include <gtest/gtest.h>

#include "merovan/models/mail/imap_error.h"
#include "merovan/models/mail/imap_response_reader.h"
#include "merovan/models/mail/imap_session.h"
#include "merovan/models/mail/imap_value.h"

using namespace merovan;

// Feeds hand-written server bytes to ImapResponseReader, turns the resulting responses into values
// with ImapValueParser, and checks how ImapSession encodes string arguments on the way out. The
// reader takes bytes in pieces and is then asked for responses until it has none ready. A response
// keeps its literals apart from its text, and the parser puts them back where the {n} markers
// stand. Malformed or oversized input must surface as ImapError, while a string unfit for a
// command gives std::invalid_argument.
TEST(ImapResponseReader, LiteralsSurviveAnySplitOfTheStream)
{
    const std::string body = "From: a@b.c\r\n\r\n{5}\r\nnot a literal marker: it is inside the literal\r\n";
    const std::string stream = "* CAPABILITY IMAP4rev1 SORT\r\n"
                               "* 12 FETCH (BODY[] {" +
                               std::to_string(body.size()) + "}\r\n" + body +
                               " FLAGS (\\Seen))\r\n"
                               "A1 OK FETCH completed\r\n";
    for (std::size_t step : {std::size_t(1), std::size_t(2), std::size_t(7), stream.size()}) {
        SCOPED_TRACE(step);
        ImapResponseReader reader;
        std::vector<ImapResponse> responses;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            reader.feed(std::string_view(stream).substr(i, step));
            // One feed can complete several responses, and with the whole stream as a single step
            // it completes all three, so the reader is emptied before the next piece.
            while (std::optional<ImapResponse> r = reader.next())
                responses.push_back(std::move(*r));
        }
        ASSERT_EQ(responses.size(), 3u);
        EXPECT_EQ(responses[0].text, "CAPABILITY IMAP4rev1 SORT");
        EXPECT_EQ(responses[1].tag, "*");
        ASSERT_EQ(responses[1].literals.size(), 1u);
        // The body holds a {5} and line ends of its own; equality shows that bytes inside a
        // literal are counted, not read as syntax.
        EXPECT_EQ(responses[1].literals[0], body);
        EXPECT_EQ(responses[2].tag, "A1");
        EXPECT_EQ(reader.buffered(), 0u);

        const std::vector<ImapValue> values = ImapValueParser::parse(responses[1]);
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[0].number(), 12u);
        ASSERT_EQ(values[2].kind, ImapValue::Kind::list);
        // The server sent BODY[] in capitals, so this match also shows that is_atom ignores case.
        EXPECT_TRUE(values[2].items[0].is_atom("body[]"));
        EXPECT_EQ(values[2].items[1].text, body);
        EXPECT_EQ(values[2].items[3].items[0].text, "\\Seen");
    }
}

TEST(ImapResponseReader, OversizedLinesAndLiteralsAreRefused)
{
    ImapResponseReader::Limits limits;
    limits.max_line = 64;
    limits.max_literal = 100;
    {
        ImapResponseReader reader(limits);
        reader.feed("* " + std::string(100, 'x'));  // no line end yet, already too long
        EXPECT_THROW(reader.next(), ImapError);
    }
    {
        ImapResponseReader reader(limits);
        // 101 is one past the limit, and the announcement alone is enough: none of the literal's
        // bytes were fed.
        reader.feed("* 1 FETCH (BODY[] {101}\r\n");
        EXPECT_THROW(reader.next(), ImapError);
    }
    {
        ImapResponseReader reader(limits);
        // Each literal of 60 is within the limit of 100, but their sum of 120 is not.
        reader.feed("* 1 FETCH (A {60}\r\n" + std::string(60, 'a') + " B {60}\r\n");
        EXPECT_THROW(reader.next(), ImapError);  // together beyond the limit
    }
    {
        ImapResponseReader reader(limits);
        // Twenty nines do not fit in 64 bits, so the size must be refused and not wrap to a small
        // number that passes the limit.
        reader.feed("* 1 FETCH (BODY[] {99999999999999999999}\r\n");
        EXPECT_THROW(reader.next(), ImapError);
    }
}

TEST(ImapValueParser, QuotedStringsSectionsAndNilAreReadAsSent)
{
    ImapResponse list{"*", R"(LIST (\HasNoChildren \Sent) "/" "Sent \"Items\" \\ 2025")", {}};
    const std::vector<ImapValue> values = ImapValueParser::parse(list);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[3].text, "Sent \"Items\" \\ 2025");
    EXPECT_EQ(ImapValueParser::to_text(values[3]), R"("Sent \"Items\" \\ 2025")");

    const std::vector<ImapValue> fetch = ImapValueParser::parse(
        ImapResponse{"*", "3 FETCH (BODY[HEADER.FIELDS (DATE FROM)] NIL UID 7)", {}});
    // The space and parentheses inside the square brackets belong to the atom, which leaves four
    // items: the section, NIL, UID and 7.
    ASSERT_EQ(fetch[2].items.size(), 4u);
    EXPECT_EQ(fetch[2].items[0].text, "BODY[HEADER.FIELDS (DATE FROM)]");
    EXPECT_EQ(fetch[2].items[1].kind, ImapValue::Kind::nil);

    // In turn: a list left open, a quote left open, a literal marker with no literal supplied, and
    // a closing parenthesis with nothing to close.
    for (const char* broken : {"1 FETCH (A (B)", "1 FETCH \"open", "1 FETCH {3}", ")"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(ImapValueParser::parse(ImapResponse{"*", broken, {}}), ImapError);
    }
    std::string deep = "1 FETCH ";
    for (int i = 0; i < 200; ++i)
        deep += "(";
    EXPECT_THROW(ImapValueParser::parse(ImapResponse{"*", deep, {}}), ImapError);
}

TEST(ImapValueParser, StatusResponsesGiveTheirCodeAndText)
{
    const std::optional<ImapStatus> s =
        ImapValueParser::status_of(ImapResponse{"A7", "NO [NONEXISTENT] Unknown Mailbox: Old", {}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, "NO");
    EXPECT_EQ(s->code, "NONEXISTENT");
    EXPECT_EQ(s->text, "Unknown Mailbox: Old");
    const std::optional<ImapStatus> caps =
        ImapValueParser::status_of(ImapResponse{"*", "OK [CAPABILITY IMAP4rev1 MESSAGELIMIT=1000] ready", {}});
    EXPECT_EQ(caps->code, "CAPABILITY");
    EXPECT_EQ(caps->code_arguments, "IMAP4rev1 MESSAGELIMIT=1000");
    EXPECT_FALSE(ImapValueParser::status_of(ImapResponse{"*", "12 EXISTS", {}}));
}

TEST(ImapSessionArguments, StringsAreQuotedOrSentAsLiteralsAndLineBreaksRefused)
{
    EXPECT_EQ(ImapSession::string_argument("Sent \"Items\"\\x").text, R"("Sent \"Items\"\\x")");
    // The string is split before the final a because that letter is a hex digit and would join the
    // \xB1 escape. The ñ takes two bytes in UTF-8, so the announced length is 8 + 2 + 1 = 11.
    const ImapSession::Argument eight_bit = ImapSession::string_argument("contrase\xC3\xB1" "a");
    EXPECT_TRUE(eight_bit.is_literal);
    EXPECT_EQ(eight_bit.text, "{11}");
    EXPECT_EQ(eight_bit.literal, "contrase\xC3\xB1" "a");
    // A line break would end the command early and let the rest run as a second one, as the DELETE
    // here would.
    for (const char* bad : {"a\r\nA2 DELETE INBOX", "a\nb", "a\rb"})
        EXPECT_THROW(ImapSession::string_argument(bad), std::invalid_argument);
    EXPECT_THROW(ImapSession::string_argument(std::string("a\0b", 3)), std::invalid_argument);
}
