#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merovan/controllers/registration/business_record_builder.h"
#include "merovan/controllers/registration/mail_account_editor.h"
#include "merovan/controllers/registration/mailbox_listing.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The answer of saving the business.
struct BusinessSaveResult {
    bool ok = false;
    std::string message;                // the store's words, for the dialog
    std::optional<BigInt> previous_id;  // the id before the save; none for a new business
    std::optional<BigInt> business_id;  // the id the business is stored under now
};

// The business that its registration window creates or edits, without the
// window: its store, its account table, loading the stored record into the
// forms' values and saving the record the forms give. UI thread (the window's).
class BusinessRegistrationPresenter {
public:
    BusinessRegistrationPresenter(ModelContext context, TextLookup text, std::optional<BigInt> business_id);

    // None for a new business until its first save, then the stored id.
    const std::optional<BigInt>& business_id() const { return business_id_; }
    MailAccountEditor& editor() { return editor_; }
    const MailAccountEditor& editor() const { return editor_; }

    // The stored business as its forms show it, its accounts entered into the
    // table in stored order. Nothing for a new business or one the store
    // lacks; a failure, with a text naming the file, when the store or the
    // record is damaged (then nothing is entered).
    Result<std::optional<BusinessForm>> load();

    // Stores the record under the business document (a new business, an
    // update, or a renumbering). From a success on the business is edited
    // under the returned id, and the user's links to the accounts renamed or
    // deleted since the last save go.
    BusinessSaveResult save(const Json& record, std::string_view document);

    // The document check (NRC, NIT, DUI in this order, each number
    // cleaned in place): nothing, or the text of its refusal.
    std::optional<std::string> documents_refusal(std::string& nrc, std::string& nit, std::string& dui) const;
    // The active accounts without an active mailbox, one line each; nothing
    // when there is none.
    std::optional<std::string> mailboxes_refusal() const;

    // A failed listing as a person reads it: the text of its error key, then
    // the client's or the server's words as the technical detail.
    std::string listing_failure_text(const MailboxListing& listing) const;
    // A listing's mailboxes into the account, with the tokens it renewed (so
    // that a save does not write the old token back).
    void apply_listing(std::string_view address, const MailboxListing& listing);

private:
    ModelContext context_;
    TextLookup text_;
    std::optional<BigInt> business_id_;
    JsonReaderBusinessModel model_;
    MailAccountEditor editor_;
};

}  // namespace merovan
