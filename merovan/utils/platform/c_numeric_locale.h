#pragma once

#include <locale.h>

#include <string>

namespace merovan {

// While it lives, the C library prints and reads numbers on this thread as
// the C locale does ("12.5"), whatever LC_NUMERIC the program took from the
// user (Qt calls setlocale at start). For libraries that format numbers
// through the C library into files that want a point, such as
// libxlsxwriter: under a decimal comma they would write "12,5". Other
// threads keep their locale. Made and ended on the same thread.
class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
#if defined(_WIN32)
    int previous_mode_ = 0;
    std::string previous_;
#else
    locale_t c_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
#endif
};

}  // namespace merovan
