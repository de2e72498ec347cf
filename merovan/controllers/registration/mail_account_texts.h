#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace merovan {

class TranslationsModel;

// What the account form shows for the stored values of a mail account, and
// back: the provider ("Other" shown as the catalogue's "other"), the
// authentication method ("App Password" as "app_password"), the status
// ("Active", "Inactive"), a mailbox's source ("Sender", "Receiver") and the
// security ("NONE" as "none"). Shown texts map back in either language, so a
// record written under one language loads under the other.
class MailAccountTexts {
public:
    explicit MailAccountTexts(std::shared_ptr<const TranslationsModel> catalogue);

    std::string shown_provider(std::string_view provider) const;
    std::string stored_provider(std::string_view shown) const;
    std::string shown_method(std::string_view method) const;
    std::string stored_method(std::string_view shown) const;
    std::string shown_status(std::string_view status) const;
    std::string stored_status(std::string_view shown) const;
    std::string shown_source(std::string_view source) const;
    std::string stored_source(std::string_view shown) const;
    std::string shown_security(std::string_view security) const;
    std::string stored_security(std::string_view shown) const;

private:
    std::string text(std::string_view key) const;
    // Whether the shown text is the key's text in Spanish or English.
    bool is_text_of(std::string_view key, std::string_view shown) const;

    std::shared_ptr<const TranslationsModel> catalogue_;
};

}  // namespace merovan
