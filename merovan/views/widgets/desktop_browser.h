#pragma once

#include <string>

namespace merovan {

// The desktop's web browser, for the help pages and sign-in addresses the
// models hand to the windows (they never open one themselves).
class DesktopBrowser {
public:
    // Asks the desktop to open the address; true when the request was made.
    static bool open_url(const std::string& url);
};

}  // namespace merovan
