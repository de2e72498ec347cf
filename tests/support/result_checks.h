#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <utility>

#include "merovan/utils/base/status.h"

namespace merovan::test {

// The value of an answer that must succeed. A failure is reported at the
// call, with its code and text, and gives T{} so the test goes on.
template <typename T>
T ok_value(Result<T> result, std::source_location where = std::source_location::current())
{
    if (!result.is_ok()) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "failed: " << result.code() << ": " << result.message();
        return T{};
    }
    return std::move(result).value();
}

// For EXPECT_TRUE: a Status or Result that must succeed, with the failure's
// code and text when it does not.
template <typename Answer>
::testing::AssertionResult succeeded(const Answer& answer)
{
    if (answer.is_ok())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << answer.code() << ": " << answer.message();
}

// The code of an answer that must fail, or "(success)", for EXPECT_EQ
// against the expected code.
template <typename Answer>
std::string failure_code(const Answer& answer)
{
    return answer.is_ok() ? std::string("(success)") : answer.code();
}

}  // namespace merovan::test
