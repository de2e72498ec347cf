#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merovan/models/dte/dte_file_result.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// One item of a mail download stream. Members by type:
//   init       mailbox, emails_to_process   a mailbox's message list is known (the count may be 0)
//   progress   mailbox, email_id, progress (from 1), total
//   processed  mailbox, email_id, processed_emails, json_file_onload, date_found_json
//              one JSON attachment was handled (a success or a refused file)
//   discarted  as processed, plus message   set aside: DTE_NOT_BELONG or DTE_TYPE_INACTIVE
//   info       message, mailbox             a mailbox was skipped or has nothing to download
//   error      message, mailbox (may be empty), fatal (only a failed sign-in, which ends the stream)
//   finished   message                      the last event of a completed run
// `mailbox` is the mailbox key ("INBOX", "SENT" or a display name); `email_id`
// the service's message id. The name "discarted" is spelled so: it is data.
struct DownloadEvent {
    enum class Type { init, progress, processed, discarted, info, error, finished };

    Type type = Type::info;
    std::string mailbox;
    std::string email_id;
    int emails_to_process = 0;
    int progress = 0;
    int total = 0;
    int processed_emails = 0;
    std::optional<DteFileResult> json_file_onload;
    std::string date_found_json;
    std::string message;
    // For an error a person reads: the catalogue key of its text, the
    // message being the technical detail; empty when there is none.
    std::string message_key;
    bool fatal = false;

    static DownloadEvent init(std::string mailbox, int emails_to_process);
    static DownloadEvent progress_of(std::string mailbox, std::string email_id, int progress, int total);
    static DownloadEvent processed(std::string mailbox, std::string email_id, int number, DteFileResult row,
                                   std::string email_date);
    static DownloadEvent discarded(std::string mailbox, std::string email_id, int number, DteFileResult row,
                                   std::string email_date);
    static DownloadEvent info(std::string message, std::string mailbox);
    static DownloadEvent error(std::string message, std::string mailbox = {}, bool fatal = false);
    static DownloadEvent finished(std::string message);

    // "init", "progress", "processed", "discarted", "info", "error", "finished".
    static std::string_view type_name(Type type);
    std::string_view type_name() const { return type_name(type); }

    // The event as a map with `type` and the members of its type.
    Json to_json() const;
};

}  // namespace merovan
