#include "merovan/controllers/registration/business_registration_presenter.h"

#include <vector>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/utils/base/text_format_utils.h"

namespace merovan {

BusinessRegistrationPresenter::BusinessRegistrationPresenter(ModelContext context, TextLookup text,
                                                             std::optional<BigInt> business_id)
    : context_(std::move(context)),
      text_(std::move(text)),
      business_id_(std::move(business_id)),
      model_(context_, text_, business_id_)
{
}

Result<std::optional<BusinessForm>> BusinessRegistrationPresenter::load()
{
    if (!business_id_)
        return std::optional<BusinessForm>();
    // The model logged the damage; its text names the file for the user.
    Result<std::optional<BusinessRecord>> loaded = model_.load_business(*business_id_);
    if (!loaded)
        return loaded.status();
    if (!*loaded)
        return std::optional<BusinessForm>();
    BusinessForm form = BusinessRecordBuilder::loaded_form(**loaded);
    for (const auto& [address, account] : form.email_accounts.items()) {
        if (!account.is_object())
            continue;
        Json record = account;
        if (!record.contains("email"))
            record["email"] = address;
        editor_.enter_stored(record);
    }
    return std::optional<BusinessForm>(std::move(form));
}

BusinessSaveResult BusinessRegistrationPresenter::save(const Json& record, std::string_view document)
{
    BusinessSaveResult out;
    out.previous_id = business_id_;
    const BusinessRegistrationResult result = model_.register_business(record, document);
    out.ok = result.ok;
    out.message = result.message;
    if (!result.ok)
        return out;
    business_id_ = result.business_id;
    model_.set_business_id(business_id_);
    out.business_id = business_id_;
    // Renamed and deleted accounts lose the user's link only once the business is saved.
    const std::vector<std::string> removals = editor_.take_link_removals();
    if (!removals.empty()) {
        JsonReaderUserModel users(context_, text_, true);
        // False also for a link that was never made; a failed write is
        // logged by the model and leaves only a stale link of the user.
        for (const std::string& address : removals)
            static_cast<void>(users.delete_email_account(address));
    }
    return out;
}

std::optional<std::string> BusinessRegistrationPresenter::documents_refusal(std::string& nrc, std::string& nit,
                                                                          std::string& dui) const
{
    const auto check = BusinessRecordBuilder::check_documents(nrc, nit, dui);
    if (!check.refusal)
        return std::nullopt;
    if (check.refusal->key == "invalid_id_format")
        return TextFormatUtils::format(text_("invalid_id_format"), {{"ID", check.id_name}});
    return TextFormatUtils::format_positional(text_(check.refusal->key), {});
}

std::optional<std::string> BusinessRegistrationPresenter::mailboxes_refusal() const
{
    std::string lines;
    for (const std::string& address : editor_.accounts_without_active_mailbox())
        lines += TextFormatUtils::format(text_("at_least_one_active_mailbox_is_required_for_email"), {{"email", address}}) +
                 "\n";
    if (lines.empty())
        return std::nullopt;
    return lines;
}

std::string BusinessRegistrationPresenter::listing_failure_text(const MailboxListing& listing) const
{
    if (listing.error_key.empty())
        return listing.message;
    return text_(listing.error_key) + "\n\n" + text_("technical_detail") + ": " + listing.message;
}

void BusinessRegistrationPresenter::apply_listing(std::string_view address, const MailboxListing& listing)
{
    editor_.merge_server_mailboxes(address, listing.mailboxes);
    if (listing.refreshed_tokens)
        editor_.apply_refreshed_tokens(address, *listing.refreshed_tokens);
}

}  // namespace merovan
