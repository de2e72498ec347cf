#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/accounts/password_validator.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The user that the sign-up and profile window creates or edits, without the
// window: the mode (fixed by whether a user id is given), the user store,
// the stored record a profile was loaded from, the values of the pages not
// built yet, the checks with what they need of the stored record, the
// record to store and its save. UI thread (the window's).
class UserRegistrationPresenter {
public:
    using Mode = UserRegistrationRules::Mode;

    // Without a user id: sign-up; with one: that user's profile. The forms
    // open on the default download folder and the interface language.
    UserRegistrationPresenter(const ModelContext& context, TextLookup text, std::optional<BigInt> user_id,
                              std::string default_download_location, std::string interface_language);

    Mode mode() const { return mode_; }
    bool profile_mode() const { return mode_ == Mode::Profile; }

    // The values the pages are built with (and that pages not built yet hold).
    const UserForm& values() const { return values_; }
    // The forms' values, kept for the steps that follow once they are emptied.
    void keep_values(UserForm form) { values_ = std::move(form); }
    // The chosen font, applied after a profile save; a size of 0 keeps the last one.
    void set_font(std::string family, int size);

    // Profile: the stored record into the values. A member missing from the
    // record reads as empty, 0 or false, the pause range as 5 and 10, the
    // language as the interface language, the folder as the default one.
    // The stored location waits for the location page; the stored answers
    // (hashes) are never loaded.
    void load();
    // The stored location, once, for the first build of the location page.
    std::optional<Json> take_pending_location();

    std::optional<FormRefusal> validations_account(const UserForm& form, const PasswordValidator& validator) const;
    UserRegistrationRules::QuestionsCheck validations_security_questions(const UserForm& form) const;
    // The profile's stored answers cannot be kept: three new answers are needed.
    void renew_answers();
    std::optional<FormRefusal> validations_personal_data(const UserForm& form) const;
    std::optional<FormRefusal> validation_download_location(const UserForm& form) const;

    // The record to store. A profile first reads the stored record again, so
    // that the members the form does not build (the recovery lock and
    // attempts) are the freshest.
    Json create_dict(const UserForm& form, const QDateTime& now_utc, const QString& base_font_family,
                     int base_font_size, const Json& default_theme);
    // register_user (sign-up) or update_user (profile); the message is the store's.
    Status save(const Json& record);

private:
    JsonReaderUserModel model_;
    std::optional<BigInt> user_id_;
    Mode mode_;
    std::string default_download_location_;
    std::string interface_language_;
    UserForm values_;
    Json stored_record_ = Json::object();
    std::optional<Json> pending_location_;
};

}  // namespace merovan
