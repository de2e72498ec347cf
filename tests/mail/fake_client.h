/*
 * Drives the mail download pipeline from messages held in memory instead of a server. A test fills
 * `mail` and, if sign-in should fail, `connect_result` before the run; the mailbox loop then walks
 * the account's selected mailboxes, hands attachments to the base class's process_dtes and yields
 * the resulting events. The connection counters let a test check how often the client was opened
 * and closed.
 */
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/file_writer_pool.h"
#include "merovan/utils/base/period.h"

namespace merovan::test {

// One message a FakeClient serves: its attachments as the pipeline takes
// them, or a fetch failure.
struct FakeMessage {
    std::string id;
    AttachmentList attachments;
    std::string date = "2025-12-01 23:30:00";
    // Set apart from `date` and not derived from it: a test that moves a message to another month
    // must change both.
    Period period = *Period::from_numbers(2025, 12);
    std::string sender = "facturas@proveedor.example";
    bool fails = false;
};

// A mail client with a scripted mailbox content, for the pipeline and the
// client factory; its mailbox loop follows the common frame.
class FakeClient : public EmailClientBase {
public:
    using EmailClientBase::EmailClientBase;

    std::pair<bool, std::string> connect_result{true, "Authenticated successfully"};
    std::map<std::string, std::vector<FakeMessage>> mail;  // by mailbox key
    int connects = 0;
    int disconnects = 0;

    std::pair<bool, std::string> connect() override
    {
        ++connects;
        return connect_result;
    }
    void disconnect() override { ++disconnects; }
    MailboxList list_mailboxes() override
    {
        MailboxList out;
        for (const auto& [key, messages] : mail)
            out.set(key, key);
        return out;
    }
    bool _is_retryable_error(const std::exception& error) override
    {
        // Tests choose the retry path through the exception's text; the match is case-sensitive
        // and may fall anywhere in it.
        return std::string(error.what()).find("temporary") != std::string::npos;
    }

    // The protected parts the tests drive.
    using EmailClientBase::_persist_repaired_mailboxes;
    using EmailClientBase::_remember_repaired_mailbox;
    using EmailClientBase::_retry_on_transient_error;

protected:
    Generator<DownloadEvent> _process_mailboxes(FileWriterPool& pool) override
    {
        for (const auto& [key, record] : account().mailboxes_selected) {
            // operator[] adds an empty list for a selected mailbox with no script, giving an init
            // event with 0 messages. The reference stays valid across the yields because map nodes
            // do not move.
            std::vector<FakeMessage>& messages = mail[key];
            co_yield DownloadEvent::init(key, static_cast<int>(messages.size()));
            int consecutive = 0;
            for (std::size_t i = 0; i < messages.size(); ++i) {
                const int number = static_cast<int>(i) + 1;
                FakeMessage& m = messages[i];
                co_yield DownloadEvent::progress_of(key, m.id, number, static_cast<int>(messages.size()));
                if (m.fails) {
                    co_yield DownloadEvent::error("Error fetching email ID " + m.id + ": scripted", key);
                    // The failing message reports its own error first, then the limit is tested.
                    // The break ends this mailbox alone; the next starts again from zero.
                    if (++consecutive >= MAX_CONSECUTIVE_ERRORS) {
                        co_yield DownloadEvent::error("Too many consecutive errors, aborting mailbox", key);
                        break;
                    }
                    continue;
                }
                // Reset before the attachment check, so a message that was fetched but holds
                // nothing also ends a run of failures.
                consecutive = 0;
                if (m.attachments.empty())
                    continue;
                // process_dtes is an ordinary call and cannot yield for this coroutine, so it
                // collects its events here and they are passed on afterwards.
                std::vector<DownloadEvent> events;
                process_dtes(pool, m.attachments, {m.date, m.sender}, m.period, m.id, key, number, events);
                for (DownloadEvent& e : events)
                    co_yield std::move(e);
            }
            if (std::optional<std::string> failure = _mark_mailbox_synchronized(key))
                co_yield DownloadEvent::error(*failure, key);
        }
    }
};

}  // namespace merovan::test
