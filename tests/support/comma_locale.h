#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace merovan::test {

// While it lives, the process prints numbers with a decimal comma: LC_NUMERIC
// is an installed comma locale (es_SV, es_ES) or else es_ES.UTF-8 compiled
// for the test with localedef (from the sources of the locales package) into
// a folder of its own, which LOCPATH names for the one setlocale call. Its
// end puts the previous locale back.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Whether a comma locale is in force: the C library prints 2.5 as "2,5".
    bool active() const { return active_; }
    // Why none could be had, for the test's skip message.
    const std::string& failure() const { return failure_; }

private:
    TempDir folder_;
    std::string previous_;
    bool active_ = false;
    std::string failure_;
};

}  // namespace merovan::test
