/*
 * Keeps a user's onboarding flags in memory, loaded once by the constructor, and writes them into
 * the user's record when they change. An event runs through register_event: it sets its flag,
 * stores the flags if needed, picks a set of toast keys, translates them and hands the finished
 * request to the view. The static tables tie event names to flags and toasts, so a new step is
 * mostly a matter of new entries. A failed write is remembered, and the next event that has a flag
 * tries again.
 */
#include "merovan/controllers/app/onboarding_controller.h"

#include <QLoggingCategory>

#include <exception>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/text_format_utils.h"

namespace {
Q_LOGGING_CATEGORY(lc, "onboarding_controller")
}  // namespace

namespace merovan {

// Loading takes over these names alone, and storing replaces the whole "onboarding" member. A
// stored flag missing from this list is therefore gone from the record after the next write.
const std::vector<std::pair<std::string, bool>> OnboardingController::DEFAULT_FLAGS = {
    {"has_created_business", false}, {"has_downloaded", false}, {"has_synced", false},
    {"has_inserted_local", false},   {"has_checked_mh", false}, {"assistant_mode_enabled", false},
};

// "business_created" has no entry in the toast table, so it sets its flag without a hint.
const std::map<std::string, std::string, std::less<>> OnboardingController::EVENT_FLAG_MAP = {
    {"business_created", "has_created_business"},
    {"download_complete", "has_downloaded"},
    {"sync_complete", "has_synced"},
    {"local_insert", "has_inserted_local"},
    {"mh_check_complete", "has_checked_mh"},
};

// Each entry gives title, message, style, primary action and secondary action. An action key
// serves twice: it goes to the view as it is, and it is looked up as the catalogue key of the
// button's label.
const std::map<std::string, OnboardingController::ToastKeys, std::less<>> OnboardingController::EVENT_TOAST_MAP = {
    {"download_complete",
     {"toast_download_success_title", "toast_download_success_msg", "success", "synchronize", std::nullopt}},
    {"sync_complete",
     {"toast_sync_success_title", "toast_sync_success_msg", "success", "check_dte_mh_status", std::nullopt}},
    {"local_insert",
     {"toast_local_insert_success_title", "toast_local_insert_success_msg", "info", "check_all_dte_mh_statuses",
      "check_dte_mh_status"}},
    {"mh_check_complete",
     {"toast_mh_check_success_title", "toast_mh_check_success_msg", "success", "generate", std::nullopt}},
};

const OnboardingController::ToastKeys OnboardingController::SUGGEST_MH_CHECK_TOAST = {
    "toast_suggest_mh_check_title", "toast_suggest_mh_check_msg", "info", "check_dte_mh_status", std::nullopt};

namespace {

Json default_flags()
{
    Json flags = Json::object();
    for (const auto& [name, value] : OnboardingController::DEFAULT_FLAGS)
        flags[name] = value;
    return flags;
}

}  // namespace

OnboardingController::OnboardingController(const ModelContext& context, JsonReaderUserModel& user_model,
                                           TextLookup translation_model, std::optional<Json> initial_record)
    : context_(context), user_model_(user_model), translation_model_(std::move(translation_model))
{
    _load_flags(std::move(initial_record));
}

bool OnboardingController::get_flag(std::string_view name) const
{
    const Json* value = JsonUtils::find(flags_, name);
    return value && value->is_boolean() && value->get<bool>();
}

void OnboardingController::_load_flags(std::optional<Json> initial_record)
{
    // Set first so that the early return below, for a record without an "onboarding" object,
    // leaves a complete set of flags.
    flags_ = default_flags();
    try {
        Json record;
        if (initial_record) {
            // A given record wins and saves reading the store. With neither a record nor a
            // signed-in user, the defaults stand.
            record = std::move(*initial_record);
        } else if (const std::optional<BigInt> user = context_.user_id()) {
            record = user_model_.get_user(*user);
        }
        const Json* stored = JsonUtils::find(record, "onboarding");
        if (!stored || !stored->is_object())
            return;
        for (const auto& [name, fallback] : DEFAULT_FLAGS) {
            const Json* value = JsonUtils::find(*stored, name);
            // Only a real boolean is accepted: a stored 1 or "true" gives the default instead.
            flags_[name] = (value && value->is_boolean()) ? value->get<bool>() : fallback;
        }
    } catch (const std::exception& e) {
        qCWarning(lc) << "OnboardingController: failed to load flags:" << e.what();
        // The exception may have come halfway through the loop, so a mix of stored and default
        // values is cleared away.
        flags_ = default_flags();
    }
}

void OnboardingController::_store_flags()
{
    // Set before the attempt, so every early return and the catch leave it true; only a successful
    // update clears it.
    unsaved_ = true;
    try {
        const std::optional<BigInt> user = context_.user_id();
        if (!user) {
            qCWarning(lc) << "OnboardingController: failed to persist flags (no user signed in)";
            return;
        }
        // Read again right before writing, so the other members go back as they are stored now and
        // not as they were at sign-in.
        Json record = user_model_.get_user(*user);
        // Without this test a missing user would be passed to update_user as a record holding
        // nothing but the flags.
        if (!record.is_object() || record.empty()) {
            qCWarning(lc) << "OnboardingController: failed to persist flags (user record not found)";
            return;
        }
        record["onboarding"] = flags_;
        if (!user_model_.update_user(std::move(record)))
            qCWarning(lc) << "OnboardingController: failed to persist flags";
        else
            unsaved_ = false;
    } catch (const std::exception& e) {
        qCWarning(lc) << "OnboardingController: failed to persist flags:" << e.what();
    }
}

std::string OnboardingController::_text(const std::string& key) const
{
    std::string text = translation_model_ ? translation_model_(key) : std::string();
    // A missing translation shows its key instead of an empty title or button.
    return text.empty() ? key : text;
}

void OnboardingController::register_event(std::string_view event, OnboardingToastView* view)
{
    const bool assistant_on = assistant_enabled();
    bool already_set = false;
    if (auto flag = EVENT_FLAG_MAP.find(event); flag != EVENT_FLAG_MAP.end()) {
        // Must be read before the flag is set on the next line; afterwards it would be true every
        // time and the first hint would never appear.
        already_set = get_flag(flag->second);
        flags_[flag->second] = true;
        // A flag already set and stored needs no write: the business list
        // reports every business it loads.
        if (!already_set || unsaved_)
            _store_flags();
    }
    auto toast = EVENT_TOAST_MAP.find(event);
    if (toast == EVENT_TOAST_MAP.end())
        return;
    // With the assistant off, the first "download_complete" finds already_set false and goes on to
    // the toast; the second finds it true and stops here. With the assistant on, both go on.
    if (!view || (!assistant_on && already_set))
        return;

    // After a sync the usual hint gives way to the status-check suggestion until
    // "mh_check_complete" has set its flag.
    const ToastKeys& keys =
        (event == "sync_complete" && !get_flag("has_checked_mh")) ? SUGGEST_MH_CHECK_TOAST : toast->second;
    const std::string primary = keys.action_key ? _text(*keys.action_key) : std::string();
    const std::string secondary = keys.secondary_action_key ? _text(*keys.secondary_action_key) : std::string();
    AccessibleToastRequest request;
    request.title = _text(keys.title_key);
    // Templates of every generation name their buttons one of these ways.
    request.message = TextFormatUtils::format(_text(keys.message_key), {
                                                                           {"action_button", primary},
                                                                           {"action_button_secondary", secondary},
                                                                           {"button_label", primary},
                                                                           {"next_button", primary},
                                                                           {"primary_button", primary},
                                                                           {"secondary_button", secondary},
                                                                           {"secondary_action_button_label", secondary},
                                                                       });
    request.style = keys.style;
    request.action_key = keys.action_key;
    request.secondary_action_key = keys.secondary_action_key;
    // The secondary label travels in its own field, while the primary one reaches the view only
    // inside the formatted message.
    request.secondary_action_label = secondary;
    // The flag is already set by now, so with the assistant off a toast that fails here is not
    // tried again at the next such event.
    try {
        view->show_accessible_toast(request);
    } catch (const std::exception& e) {
        // The event is copied into a std::string because %s needs a terminating null, which a
        // string_view does not promise.
        qCWarning(lc, "OnboardingController: failed to show toast for event '%s': %s", std::string(event).c_str(),
                  e.what());
    } catch (...) {
        qCWarning(lc, "OnboardingController: failed to show toast for event '%s'", std::string(event).c_str());
    }
}

void OnboardingController::set_assistant_mode_enabled(bool on, bool store)
{
    // With store false the change stays in memory, but the next write by any event saves it too,
    // since the flags are stored as a whole.
    flags_[std::string(ASSISTANT_MODE)] = on;
    if (store)
        _store_flags();
}

void OnboardingController::dev_reset_all_flags()
{
    // This also turns the assistant mode off, as it is one of the flags.
    flags_ = default_flags();
    _store_flags();
    qCInfo(lc) << "OnboardingController: all flags reset to defaults";
}

}  // namespace merovan
