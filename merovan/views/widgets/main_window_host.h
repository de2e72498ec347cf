#pragma once

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// What the windows drawn over the main window (the user profile) may ask of it.
class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;
    // Back to the login view in the same root window.
    virtual void logout() = 0;
    // The record's font, when it names one, for every window from now on.
    virtual void set_font(const Json& user_record) = 0;
};

}  // namespace merovan
