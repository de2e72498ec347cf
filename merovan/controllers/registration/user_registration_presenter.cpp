#include "merovan/controllers/registration/user_registration_presenter.h"

#include <utility>

#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

bool flag(const Json& object, std::string_view key)
{
    const Json* value = JsonUtils::find(object, key);
    return value && JsonUtils::is_truthy(*value);
}

// The record's member as an object (empty when missing or not one).
Json member(const Json& record, std::string_view key)
{
    const Json* value = JsonUtils::find(record, key);
    return UtilsModel::ensure_dict(value ? *value : Json());
}

}  // namespace

UserRegistrationPresenter::UserRegistrationPresenter(const ModelContext& context, TextLookup text,
                                                     std::optional<BigInt> user_id,
                                                     std::string default_download_location,
                                                     std::string interface_language)
    : model_(context, std::move(text)),
      user_id_(std::move(user_id)),
      mode_(user_id_ ? Mode::Profile : Mode::SignUp),
      default_download_location_(std::move(default_download_location)),
      interface_language_(std::move(interface_language))
{
    values_.download_location = default_download_location_;
    values_.language = interface_language_;
}

void UserRegistrationPresenter::set_font(std::string family, int size)
{
    values_.font_family = std::move(family);
    if (size > 0)
        values_.font_size = size;
}

void UserRegistrationPresenter::load()
{
    if (!user_id_)
        return;
    stored_record_ = model_.get_user(*user_id_);
    const Json& record = stored_record_;
    values_.username = JsonUtils::get_string(record, "username");
    const Json filters = member(record, "dte_filters");
    values_.include_test_environment = flag(filters, "include_test_environment");
    values_.include_unsigned = flag(filters, "include_unsigned");
    values_.include_without_reception_stamp = flag(filters, "include_without_reception_stamp");
    values_.enable_detailed_email_logs = flag(filters, "enable_detailed_email_logs");
    const Json processing = member(record, "dte_processing");
    int low = UserRegistrationRules::DEFAULT_QUERY_INTERVAL.first;
    int high = UserRegistrationRules::DEFAULT_QUERY_INTERVAL.second;
    if (const Json* range = JsonUtils::find(processing, "query_interval_range");
        range && range->is_array() && range->size() == 2 && (*range)[0].is_number() && (*range)[1].is_number()) {
        low = (*range)[0].get<int>();
        high = (*range)[1].get<int>();
    }
    values_.dte_status_min = std::to_string(low);
    values_.dte_status_max = std::to_string(high);
    values_.use_email_date = flag(processing, "use_email_date_as_reference");
    const Json security = member(record, "security");
    if (const std::string method = JsonUtils::get_string(security, "encryption_method"); !method.empty())
        values_.encryption_method = method;
    values_.export_decrypted = flag(security, "export_decrypted_downloads");
    values_.onboarding_flags = UserRegistrationRules::DEFAULT_ONBOARDING_FLAGS();
    if (const Json* onboarding = JsonUtils::find(record, "onboarding"); onboarding && onboarding->is_object())
        for (const auto& [key, value] : onboarding->items())
            values_.onboarding_flags[key] = value;
    values_.assistant_mode_enabled = flag(values_.onboarding_flags, "assistant_mode_enabled");
    const std::string language = JsonUtils::get_string(record, "language");
    values_.language = language.empty() ? interface_language_ : language;
    const std::string folder = JsonUtils::get_string(record, "download_location");
    values_.download_location = folder.empty() ? default_download_location_ : folder;
    if (const Json* font = JsonUtils::find(record, "font"); font && font->is_object() && !font->empty()) {
        values_.font_family = JsonUtils::get_string(*font, "family");
        if (const Json* size = JsonUtils::find(*font, "size"); size && size->is_number())
            values_.font_size = size->get<int>();
    }
    const Json personal = member(record, "personal_data");
    values_.names = JsonUtils::get_string(personal, "names");
    values_.surnames = JsonUtils::get_string(personal, "surnames");
    values_.phone_number = JsonUtils::get_string(personal, "phone_number");
    values_.cellphone_number = JsonUtils::get_string(personal, "cellphone_number");
    values_.birth_date = JsonUtils::get_string(personal, "birth_date");
    values_.email = JsonUtils::get_string(personal, "email");
    const Json* location = JsonUtils::find(record, "location");
    pending_location_ = location && location->is_object() ? *location : Json::object();
    // The question texts only: the stored answers are hashes, never loaded.
    const auto texts = UserRegistrationRules::stored_question_texts(record);
    for (std::size_t i = 0; i < 3; ++i) {
        values_.questions[i].question = texts[i];
        values_.questions[i].answer.clear();
    }
}

std::optional<Json> UserRegistrationPresenter::take_pending_location()
{
    return std::exchange(pending_location_, std::nullopt);
}

std::optional<FormRefusal> UserRegistrationPresenter::validations_account(const UserForm& form,
                                                                          const PasswordValidator& validator) const
{
    return UserRegistrationRules::validations_account(form, mode_, validator);
}

UserRegistrationRules::QuestionsCheck UserRegistrationPresenter::validations_security_questions(
    const UserForm& form) const
{
    const Json* security = JsonUtils::find(stored_record_, "security");
    const Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    return UserRegistrationRules::validations_security_questions(
        form, mode_, questions && questions->is_array() ? *questions : Json::array());
}

void UserRegistrationPresenter::renew_answers()
{
    for (UserForm::Question& question : values_.questions)
        question.answer.clear();
    // The stored set can no longer be kept: three new answers are needed.
    if (JsonUtils::find(stored_record_, "security"))
        stored_record_["security"]["questions"] = Json::array();
}

std::optional<FormRefusal> UserRegistrationPresenter::validations_personal_data(const UserForm& form) const
{
    return UserRegistrationRules::validations_personal_data(form);
}

std::optional<FormRefusal> UserRegistrationPresenter::validation_download_location(const UserForm& form) const
{
    return UserRegistrationRules::validation_download_location(form.download_location);
}

Json UserRegistrationPresenter::create_dict(const UserForm& form, const QDateTime& now_utc,
                                            const QString& base_font_family, int base_font_size,
                                            const Json& default_theme)
{
    if (profile_mode()) {
        // The freshest stored members the form does not build (recovery lock and attempts).
        Json fresh = model_.get_user(*user_id_);
        if (const Json* security = JsonUtils::find(fresh, "security"); security && security->is_object()) {
            Json kept = *security;
            if (const Json* mine = JsonUtils::find(stored_record_, "security"))
                if (const Json* questions = JsonUtils::find(*mine, "questions"))
                    kept["questions"] = *questions;
            fresh["security"] = std::move(kept);
        }
        stored_record_ = std::move(fresh);
    }
    return UserRegistrationRules::create_dict(form, mode_, now_utc, base_font_family, base_font_size, default_theme,
                                              stored_record_);
}

Status UserRegistrationPresenter::save(const Json& record)
{
    return profile_mode() ? model_.update_user(record) : model_.register_user(record);
}

}  // namespace merovan
