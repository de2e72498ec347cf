// The mail download's logger: prefixes, masked addresses and the trace flag.
#include <gtest/gtest.h>

#include <stdexcept>

#include "merovan/models/mail/imap_error.h"
#include "merovan/models/mail/mail_logger.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "tests/support/log_capture.h"

using namespace merovan;
using namespace merovan::test;

// error() receives only a text and a flag, so the type names and the nested cause expected in the
// trace have to come from the exception being handled at the time of the call.
TEST(SimpleLoggerTest, TheTraceFlagAddsWhatTheFailureSaysOfItselfAndOfTheFailuresNestedInIt)
{
    LogCapture log;
    SimpleLogger logger;
    try {
        try {
            throw std::out_of_range("no message 7 for ana@example.com");
        } catch (...) {
            // std::throw_with_nested stores the exception being handled as the cause, so it has to
            // run inside this catch block; elsewhere nothing would be nested.
            std::throw_with_nested(ImapError(ImapError::Kind::abort, "The server closed the connection"));
        }
    } catch (const std::exception& e) {
        logger.error(std::string("Error fetching email ID 7: ") + e.what(), true);
        logger.error("Without the flag", false);
    }
    // The handler has ended, so no exception is current and the flag has nothing to add: the
    // record is the bare prefixed message.
    logger.error("Outside any failure", true);

    const std::vector<LogCapture::Record> records = log.of(QtCriticalMsg, SimpleLogger::CHANNEL);
    ASSERT_EQ(records.size(), 3u);
    const std::string& traced = records[0].message;
    // rfind with position 0 tests the start only, so the message has to lead the record and the
    // trace follow it.
    EXPECT_EQ(traced.rfind("[ERROR] Error fetching email ID 7: The server closed the connection\n", 0), 0u) << traced;
    EXPECT_NE(traced.find(PathHidingFormatter::TRACE_HEADER), std::string::npos) << traced;
    EXPECT_NE(traced.find("mail_logger_test.cpp\", line "), std::string::npos) << traced;  // where it was caught
    EXPECT_NE(traced.find("merovan::ImapError: The server closed the connection"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Caused by: std::out_of_range: no message 7 for a*a@example.com"), std::string::npos)
        << traced;
    EXPECT_EQ(records[1].message, "[ERROR] Without the flag");
    EXPECT_EQ(records[2].message, "[ERROR] Outside any failure");
}
