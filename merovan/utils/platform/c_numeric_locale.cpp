#include "merovan/utils/platform/c_numeric_locale.h"

namespace merovan {

#if defined(_WIN32)
// The C runtime has one locale per process unless a thread asks for its own.
CNumericLocale::CNumericLocale() : previous_mode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE))
{
    if (const char* current = setlocale(LC_NUMERIC, nullptr))
        previous_ = current;
    setlocale(LC_NUMERIC, "C");
}

CNumericLocale::~CNumericLocale()
{
    if (!previous_.empty())
        setlocale(LC_NUMERIC, previous_.c_str());
    _configthreadlocale(previous_mode_);
}
#else
CNumericLocale::CNumericLocale()
{
    c_ = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_)
        previous_ = uselocale(c_);
}

CNumericLocale::~CNumericLocale()
{
    if (c_) {
        uselocale(previous_);
        freelocale(c_);
    }
}
#endif

}  // namespace merovan
