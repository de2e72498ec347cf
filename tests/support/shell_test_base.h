#pragma once

#include "merovan/session.h"
#include "tests/support/boot_support.h"

namespace merovan::test {

// BootTestBase with the session pointed at its data folder.
class ShellTestBase : public BootTestBase {
public:
    ShellTestBase() { Session::reset_for_tests(path("data")); }
    ~ShellTestBase() { Session::reset_for_tests(path("data-after")); }
};

}  // namespace merovan::test
