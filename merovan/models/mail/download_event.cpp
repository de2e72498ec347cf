/*
 * Builds the items of a mail download stream and turns them into JSON maps. Each factory starts
 * from a default event, sets the type and fills only the members that type uses, so the others
 * keep their defaults. The map is built by a switch on that same type, so a member that a type's
 * case does not name stays out of it, even when it was filled.
 */
#include "merovan/models/mail/download_event.h"

#include <utility>

namespace merovan {

DownloadEvent DownloadEvent::init(std::string mailbox, int emails_to_process)
{
    DownloadEvent e;
    e.type = Type::init;
    e.mailbox = std::move(mailbox);
    e.emails_to_process = emails_to_process;
    return e;
}

DownloadEvent DownloadEvent::progress_of(std::string mailbox, std::string email_id, int progress, int total)
{
    DownloadEvent e;
    e.type = Type::progress;
    e.mailbox = std::move(mailbox);
    e.email_id = std::move(email_id);
    e.progress = progress;
    e.total = total;
    return e;
}

DownloadEvent DownloadEvent::processed(std::string mailbox, std::string email_id, int number, DteFileResult row,
                                       std::string email_date)
{
    DownloadEvent e;
    e.type = Type::processed;
    e.mailbox = std::move(mailbox);
    e.email_id = std::move(email_id);
    // The number belongs to the message and not to the attachment: process_dtes passes the same
    // one for each JSON file of a message, so two files give two events with equal numbers.
    e.processed_emails = number;
    e.json_file_onload = std::move(row);
    e.date_found_json = std::move(email_date);
    return e;
}

DownloadEvent DownloadEvent::discarded(std::string mailbox, std::string email_id, int number, DteFileResult row,
                                       std::string email_date)
{
    // Built as a processed event and then retagged. The row is moved away here, so its message
    // must be read from the event below and not from the parameter.
    DownloadEvent e = processed(std::move(mailbox), std::move(email_id), number, std::move(row), std::move(email_date));
    e.type = Type::discarted;
    // The row was set by processed() just above, so it is present; a row without a message gives
    // an empty text.
    e.message = e.json_file_onload->message.value_or(std::string());
    return e;
}

DownloadEvent DownloadEvent::info(std::string message, std::string mailbox)
{
    DownloadEvent e;
    e.type = Type::info;
    e.message = std::move(message);
    e.mailbox = std::move(mailbox);
    return e;
}

DownloadEvent DownloadEvent::error(std::string message, std::string mailbox, bool fatal)
{
    DownloadEvent e;
    e.type = Type::error;
    e.message = std::move(message);
    e.mailbox = std::move(mailbox);
    e.fatal = fatal;
    return e;
}

DownloadEvent DownloadEvent::finished(std::string message)
{
    DownloadEvent e;
    e.type = Type::finished;
    e.message = std::move(message);
    return e;
}

std::string_view DownloadEvent::type_name(Type type)
{
    switch (type) {
        case Type::init:
            return "init";
        case Type::progress:
            return "progress";
        case Type::processed:
            return "processed";
        case Type::discarted:
            return "discarted";
        case Type::info:
            return "info";
        case Type::error:
            return "error";
        case Type::finished:
            return "finished";
    }
    // Reached only by a value outside the enumerators. The switch has no default case, so
    // compilers can warn when a new type lacks a name.
    return "info";
}

Json DownloadEvent::to_json() const
{
    Json out = Json::object();
    out["type"] = std::string(type_name());
    switch (type) {
        case Type::init:
            out["mailbox"] = mailbox;
            out["emails_to_process"] = emails_to_process;
            break;
        case Type::progress:
            out["mailbox"] = mailbox;
            out["email_id"] = email_id;
            out["progress"] = progress;
            out["total"] = total;
            break;
        case Type::processed:
        case Type::discarted:
            out["mailbox"] = mailbox;
            out["email_id"] = email_id;
            out["processed_emails"] = processed_emails;
            // An event without a row gives an empty object instead of null, so the key holds an
            // object either way the choice falls.
            out["json_file_onload"] = json_file_onload ? json_file_onload->to_json() : Json::object();
            out["date_found_json"] = date_found_json;
            if (type == Type::discarted)
                out["message"] = message;
            break;
        case Type::info:
            out["message"] = message;
            out["mailbox"] = mailbox;
            break;
        case Type::error:
            out["message"] = message;
            // Mailbox and fatal are written only when they say something: error(text, {}, true)
            // gives type, message and fatal, while a plain error in INBOX gives type, message and
            // mailbox.
            if (!mailbox.empty())
                out["mailbox"] = mailbox;
            if (fatal)
                out["fatal"] = true;
            break;
        case Type::finished:
            out["message"] = message;
            break;
    }
    return out;
}

}  // namespace merovan
