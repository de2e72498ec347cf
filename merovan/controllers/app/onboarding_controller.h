#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

class JsonReaderUserModel;

// A hint toast as the windows' guidance helper shows it. The texts are
// already translated and formatted; the action keys travel along for the view.
struct AccessibleToastRequest {
    std::string title;
    std::string message;
    std::string style = "info";
    std::optional<std::string> action_key;
    std::optional<std::string> secondary_action_key;
    std::string secondary_action_label;
};

// What the controller needs of the view that reported an event.
class OnboardingToastView {
public:
    virtual ~OnboardingToastView() = default;
    virtual void show_accessible_toast(const AccessibleToastRequest& toast) = 0;
};

// A user's first steps through the main workflow (create a business, download
// mail, synchronise, import local files, check statuses at the tax authority),
// kept as flags in the `onboarding` member of the user's record. After a step
// is done the view that reported it shows a hint naming the next step: the
// first time only, or every time while the assistant mode is on.
// UI thread only; no failure reaches the caller.
class OnboardingController {
public:
    static constexpr std::string_view ASSISTANT_MODE = "assistant_mode_enabled";
    // The flags with their defaults, in the order of the workflow.
    static const std::vector<std::pair<std::string, bool>> DEFAULT_FLAGS;
    // Event name to the flag it sets.
    static const std::map<std::string, std::string, std::less<>> EVENT_FLAG_MAP;

    struct ToastKeys {
        std::string title_key;
        std::string message_key;
        std::string style;
        std::optional<std::string> action_key;
        std::optional<std::string> secondary_action_key;
    };
    // Event name to the catalogue keys of its toast.
    static const std::map<std::string, ToastKeys, std::less<>> EVENT_TOAST_MAP;
    // What "sync_complete" shows while no status check was ever done.
    static const ToastKeys SUGGEST_MH_CHECK_TOAST;

    // Loads the flags at once: from the initial record when given (the record
    // the login check returned), else from the context user's stored record.
    OnboardingController(const ModelContext& context, JsonReaderUserModel& user_model, TextLookup translation_model,
                         std::optional<Json> initial_record = std::nullopt);

    bool assistant_enabled() const { return get_flag(ASSISTANT_MODE); }
    // False for a name that is not a flag.
    bool get_flag(std::string_view name) const;
    // The flags as stored: {flag: true or false}, in the order of DEFAULT_FLAGS.
    const Json& flags() const { return flags_; }

    // Sets the event's flag, stores the flags and, when due, shows the event's
    // hint through the view.
    void register_event(std::string_view event, OnboardingToastView* view);
    void set_assistant_mode_enabled(bool on, bool store = true);
    // Development: every flag back to its default, stored.
    void dev_reset_all_flags();

private:
    void _load_flags(std::optional<Json> initial_record);
    void _store_flags();
    std::string _text(const std::string& key) const;

    ModelContext context_;
    JsonReaderUserModel& user_model_;
    TextLookup translation_model_;
    Json flags_;
    bool unsaved_ = false;  // the last write of the flags failed
};

}  // namespace merovan
