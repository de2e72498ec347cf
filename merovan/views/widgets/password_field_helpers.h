#pragma once

#include <QString>

#include <map>
#include <string>

#include "merovan/models/accounts/password_validator.h"

class QLabel;
class QLineEdit;
class QWidget;

namespace merovan {

class TranslationsModel;

// The password field helpers of the sign-in and registration windows: the
// live requirement list under a new-password field and the show/hide switch
// of a masked field.
class PasswordFieldHelpers {
public:
    static constexpr const char* MARK_FAILED = "\u274C";  // ❌
    static constexpr const char* MARK_PASSED = "\u2705";  // ✅

    using RequirementLabels = std::map<std::string, QLabel*>;

    // One label per rule, in rule order, in column 0 of rows 0, 1, ... of the
    // frame's grid: "❌ " and the requirement text, in the danger colour.
    static RequirementLabels setup_password_validations(const PasswordValidator& validator, QWidget* frame);

    // Re-marks the labels for the password as typed: an empty password marks
    // every rule failed; otherwise only labels whose mark changed are rewritten.
    static void validate_password(const PasswordValidator& validator, const RequirementLabels& labels,
                                  const QString& password, const PasswordValidator::Context& context);

    // Flips the flag: true -> masked with "*" and the label reads `show`;
    // false -> the text shown and the label reads `hide`.
    static void toggle_field_visibility(QLineEdit* entry, QLabel* label, bool& visible,
                                        const TranslationsModel& translations);

    // The gestures: the text shows only while the pointer button is held on
    // the label, or each click toggles. The flag and the catalogue must
    // outlive the label (they belong to the window that owns it).
    static void bind_hold_to_show(QLineEdit* entry, QLabel* label, bool* visible,
                                  const TranslationsModel* translations);
    static void bind_click_to_toggle(QLineEdit* entry, QLabel* label, bool* visible,
                                     const TranslationsModel* translations);
};

}  // namespace merovan
