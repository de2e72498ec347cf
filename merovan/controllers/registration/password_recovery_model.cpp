#include "merovan/controllers/registration/password_recovery_model.h"

#include <QRandomGenerator>
#include <QString>

#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int system_random(int lo, int hi)
{
    return static_cast<int>(QRandomGenerator::system()->bounded(lo, hi + 1));
}

}  // namespace

PasswordRecoveryModel::PasswordRecoveryModel(const ModelContext& context, TextLookup text, RandomInt random)
    : text_(std::move(text)),
      random_(random ? std::move(random) : RandomInt(&system_random)),
      users_(context, text_),
      validator_(text_)
{
    generate_captcha_question();
}

std::string PasswordRecoveryModel::text(std::string_view key) const
{
    return text_ ? text_(key) : std::string(key);
}

std::string PasswordRecoveryModel::format(std::string_view key, const std::vector<std::string>& values) const
{
    return TextFormatUtils::format_positional(text(key), values);
}

PasswordValidator::Context PasswordRecoveryModel::get_context_data(std::string_view typed_username) const
{
    const std::string name = current_username_ ? *current_username_ : std::string(typed_username);
    return {{QStringLiteral("username"), q(name)}, {QStringLiteral("app_name"), q(APP_NAME)}};
}

void PasswordRecoveryModel::reset_state()
{
    current_username_.reset();
    current_user_data_ = Json::object();
    failed_attempts_ = 0;
    captcha_passed_ = false;
    answers_verified_ = false;
}

PasswordRecoveryModel::Step PasswordRecoveryModel::validate_username(std::string_view typed_username)
{
    const std::string name = q(typed_username).trimmed().toStdString();
    if (name.empty())
        return {Screen::Username, text("username_required")};
    // A store that cannot be read is told as such, naming its file, not as an unknown user.
    const AccountLockState lock = users_.is_account_locked(name);
    if (lock.problem)
        return {Screen::Username, *lock.problem};
    if (lock.locked)
        return {Screen::Username, format("account_locked", {std::to_string(lock.minutes_remaining)})};
    Result<Json> loaded = users_.load_user(JsonReaderUserModel::user_id_for(name));
    if (!loaded)
        return {Screen::Username, loaded.message()};
    Json record = std::move(loaded).value();
    if (!record.is_object() || record.empty())
        return {Screen::Username, text("user_not_found")};
    const Json* security = JsonUtils::find(record, "security");
    const Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    if (!questions || !questions->is_array() || questions->empty())
        return {Screen::Username, text("no_security_questions_configured")};
    reset_state();
    current_username_ = name;
    current_user_data_ = std::move(record);
    // The count lives in the record: naming the user again does not reset it.
    failed_attempts_ = users_.recovery_failures(name);
    generate_captcha_question();
    return {Screen::Captcha};
}

void PasswordRecoveryModel::generate_captcha_question()
{
    // A new question must be answered before the answers again.
    captcha_passed_ = false;
    int a = random_(1, 20);
    int b = random_(1, 20);
    const int op = random_(0, 2);
    static constexpr const char* SYMBOLS[] = {"+", "-", "\u00D7"};
    if (op == 1 && a < b)
        std::swap(a, b);
    captcha_answer_ = op == 0 ? a + b : op == 1 ? a - b : a * b;
    captcha_question_ = format("math_captcha_prompt", {std::to_string(a), SYMBOLS[op], std::to_string(b)});
}

bool PasswordRecoveryModel::validate_integer(std::string_view text)
{
    if (text.empty())
        return true;
    const QString t = q(text);
    int start = t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (start == t.size())
        return false;
    for (int i = start; i < t.size(); ++i)
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9'))
            return false;
    return true;
}

PasswordRecoveryModel::Step PasswordRecoveryModel::validate_captcha(std::string_view typed_answer)
{
    bool ok = false;
    const QString t = q(typed_answer).trimmed();
    const int value = t.toInt(&ok);
    if (ok && !t.isEmpty() && value == captcha_answer_ && current_username_) {
        captcha_passed_ = true;
        return {Screen::Questions};
    }
    generate_captcha_question();
    return {Screen::Captcha, text("captcha_incorrect")};
}

std::vector<std::string> PasswordRecoveryModel::questions() const
{
    std::vector<std::string> out;
    const Json* security = JsonUtils::find(current_user_data_, "security");
    const Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    if (questions && questions->is_array())
        for (const Json& entry : *questions)
            out.push_back(JsonUtils::get_string(entry, "question"));
    return out;
}

std::string PasswordRecoveryModel::attempts_text() const
{
    if (failed_attempts_ <= 0)
        return {};
    return format("failed_attempts_counter", {std::to_string(failed_attempts_), std::to_string(MAX_ATTEMPTS)});
}

std::string PasswordRecoveryModel::user_line() const
{
    return text("user") + ": " + current_username_.value_or(std::string());
}

PasswordRecoveryModel::Step PasswordRecoveryModel::validate_answers(const std::vector<std::string>& answers)
{
    if (!current_username_ || !captcha_passed_)
        return {Screen::Username, text("username_required")};
    for (const std::string& answer : answers)
        if (q(answer).trimmed().isEmpty())
            return {Screen::Questions, text("all_security_answers_required")};
    const bool right = users_.check_security_answers(current_user_data_, answers);
    const RecoveryAnswersOutcome outcome =
        users_.record_recovery_answers(*current_username_, right, MAX_ATTEMPTS, LOCK_DURATION_MINUTES);
    if (right) {
        failed_attempts_ = 0;
        answers_verified_ = true;
        return {Screen::Reset};
    }
    // A store that cannot record the attempt still counts it here.
    failed_attempts_ = outcome.recorded ? outcome.failures : failed_attempts_ + 1;
    if (outcome.locked || (!outcome.recorded && failed_attempts_ >= MAX_ATTEMPTS)) {
        // The lock is tried even so; the window locks the attempt itself,
        // and a lock that cannot be written is logged by the model.
        if (!outcome.recorded)
            static_cast<void>(users_.lock_account(*current_username_, LOCK_DURATION_MINUTES));
        Step step{Screen::Username, format("account_locked", {std::to_string(LOCK_DURATION_MINUTES)})};
        step.bell = true;
        step.wrong_answers = true;
        reset_state();
        return step;
    }
    Step step{Screen::Questions, text("incorrect_answers") + " " + attempts_text()};
    step.wrong_answers = true;
    return step;
}

PasswordRecoveryModel::Step PasswordRecoveryModel::save_changes(std::string_view new_password,
                                                                std::string_view confirmation)
{
    if (!current_username_ || !answers_verified_)
        return {Screen::Username, text("username_required")};
    if (new_password != confirmation)
        return {Screen::Reset, text("passwords_not_match")};
    // The policy holds for the text that is stored.
    const QString stored = QString::fromStdString(UtilsModel::sanitize_string(new_password));
    if (!validator_.is_valid_password(stored, get_context_data()))
        return {Screen::Reset, text("invalid_password")};
    const Status result = users_.update_user_password(*current_username_, new_password);
    if (!result.is_ok())
        return {Screen::Reset, result.message()};
    Step step{Screen::Login};
    step.success = text("password_reset_success");
    step.bell = true;
    reset_state();
    return step;
}

}  // namespace merovan
