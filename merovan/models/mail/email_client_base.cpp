/*
 * Carries the work that the mail clients share: the sign-in, the event stream, the storing of
 * attachments, the download windows and the repair of mailbox ids. run() signs in and pulls
 * fetch_attachments(), which owns the writer pool and drives the client's own mailbox loop. For
 * one message, process_dtes reads the JSON attachments, ties the other files to them, sends what
 * is to be stored to the pool and adds an event per JSON file. Written paths gather in
 * pending_durable_ until sync_pending flushes them, and a mailbox may be marked synchronised only
 * after that flush reported no failure. Repaired ids are stored once, when the stream ends.
 */
#include "merovan/models/mail/email_client_base.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/mail/file_writer_pool.h"
#include "merovan/models/mail/mime_message.h"
#include "merovan/models/mail/pdf_text_extractor.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/utils/base/generation_code.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utf8_utils.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace fs = std::filesystem;

namespace {

// A key that is absent counts as false, so each flag read this way is off unless the filters hold
// a truthy value for it.
bool flag_of(const Json& filters, std::string_view key)
{
    const Json* value = JsonUtils::find(filters, key);
    return value && JsonUtils::is_truthy(*value);
}

// Only a to z change. The bytes of a multi-byte UTF-8 character lie above that range, so they stay
// as they are and the length of the text does not change.
std::string upper_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Creates a new file with the bytes, never replacing one: the file is
// written unnamed (O_TMPFILE) and linked under its name only when complete,
// so it appears whole or not at all, and a name already taken stays as it
// is. Gives false when the name was taken. Elsewhere (or on a file system
// without unnamed files) an atomic write after the existence check.
[[nodiscard]] bool create_new_file(const fs::path& path, std::string_view bytes, std::string& error)
{
#ifdef __linux__
    // The unnamed file is opened in the target's own folder because a hard link cannot cross file
    // systems. Mode 0600 leaves it to the owner alone. When the open fails, control falls through
    // to the portable way below.
    const int fd = ::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string_view left = bytes;
        while (!left.empty()) {
            const ssize_t n = ::write(fd, left.data(), left.size());
            // A signal can interrupt the call before a byte is written, so it is tried again. A
            // short write is no failure either: the written part is cut from the front and the
            // loop goes on with the rest.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = std::string("cannot write: ") + std::strerror(errno);
                ::close(fd);
                return false;
            }
            left.remove_prefix(std::size_t(n));
        }
        // Linking through the descriptor's /proc entry, with the symbolic link followed, names the
        // open file without the extra privilege that linking by an empty path can need.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        // Saved before the close, which may overwrite errno.
        const int link_error = errno;
        ::close(fd);
        if (linked == 0)
            return true;
        // A taken name is an answer and not a failure: error stays empty, and that is how
        // write_file tells the two kinds of false apart.
        if (link_error == EEXIST)
            return false;
        if (link_error != ENOENT && link_error != EXDEV && link_error != EPERM) {
            error = std::string("cannot name the file: ") + std::strerror(link_error);
            return false;
        }
        // No /proc, or a mount that refuses the link: the portable way.
    }
#endif
    std::error_code ec;
    if (fs::exists(path, ec))
        return false;
    // The flush to disk is put off: the callers list the new path in pending_durable_, and
    // sync_pending flushes a whole batch together.
    return AtomicFile::write(path, bytes, &error, AtomicFile::Durability::Deferred);
}

// A name the pipeline built from a stored name or a generation code; checked
// once more before it becomes a path.
bool safe_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    // With separators, "." and ".." refused, a name joined to a folder stays directly inside it. A
    // NUL is refused because it would end the path early in the system calls.
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

}  // namespace

// The initialisers of clock_ and mailbox_normalizer_ read the members account_ and services_, as
// the parameters have been moved from by then, so those two members must be declared before the
// ones that use them. A max_workers below 1 becomes 4.
EmailClientBase::EmailClientBase(EmailAccountConfig account, fs::path download_location, MailClientServices services,
                                 Json dte_filters, std::unordered_set<std::string> business_documents_set,
                                 int max_workers)
    : account_(std::move(account)),
      download_location_(std::move(download_location)),
      services_(std::move(services)),
      clock_(services_.environment.context.clock ? services_.environment.context.clock : &Clock::system()),
      mailbox_normalizer_(account_.provider, services_.translation_model),
      started_(std::chrono::steady_clock::now()),
      max_workers_(max_workers < 1 ? 4 : max_workers),
      business_documents_set_(std::move(business_documents_set))
{
    // The code below uses these three through their pointers with no test of its own, so a missing
    // one must stop the construction. The user model stays optional and is tested at each use.
    if (!services_.logger || !services_.security || !services_.dte_cleaner)
        throw std::invalid_argument("A mail client needs the logger, the encryption and the decoder");
    // Taken once, in the configured time zone, so that the windows and the month filling work from
    // the same "today" even when a run crosses midnight.
    current_datetime_ = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count(),
        services_.time_zone);

    export_decrypted_downloads_ = flag_of(dte_filters, "export_decrypted_downloads");
    include_test_environment_ = flag_of(dte_filters, "include_test_environment");
    include_unsigned_ = flag_of(dte_filters, "include_unsigned");
    include_without_reception_stamp_ = flag_of(dte_filters, "include_without_reception_stamp");
    enable_detailed_email_logs_ = flag_of(dte_filters, "enable_detailed_email_logs");
    // A given selection replaces the default as a whole; the two are not merged. With {"01": 1}, a
    // type "03" is simply absent and _is_dte_type_downloadable refuses it. An empty selection, or
    // one that is not an object, gives the catalogue's default.
    auto selection = [](const Json& given) {
        return given.is_object() && !given.empty() ? given : DteCatalogModel::dte_types_default_selection();
    };
    dte_types_purchases_selected_ = selection(account_.dte_types_purchases_selected);
    dte_types_sales_selected_ = selection(account_.dte_types_sales_selected);

    // The marks as they were: the mailboxes are marked synchronised only
    // when their loop completes, so a failed run keeps its wide window.
    if (services_.user_model)
        mailboxes_syncronized_ = services_.user_model->update_mailbox_sync_status({}, account_.email_address);

    if (account_.is_oauth2()) {
        const OAuthClientTable& clients = services_.environment.oauth_clients;
        const auto row = clients.find(account_.provider);
        // A provider without a row ends the construction here, before a sign-in is tried, so a
        // built OAuth2 client has its token model.
        if (row == clients.end())
            throw std::runtime_error("No OAuth client is configured for " + account_.provider);
        // A copy, so that this client's settings can be put in without changing the shared
        // environment held in services_.
        MailEnvironment environment = services_.environment;
        environment.settings = services_.settings;
        oauth2_ = std::make_unique<OAuth2Model>(environment, row->second.client_id, row->second.client_secret,
                                                services_.translation_model);
    }

    // Looked up once here because the reading of attachments uses them for each file set aside.
    // The direction names are upper-cased through QString, since upper_ascii would leave accented
    // letters small.
    not_belong_text_ = text("dte_not_belong_to_contributor_description");
    type_inactive_text_ = text("dte_type_inactive_skip");
    sales_text_ = QString::fromStdString(text("sales")).toUpper().toStdString();
    purchases_text_ = QString::fromStdString(text("purchases")).toUpper().toStdString();
}

EmailClientBase::~EmailClientBase() = default;

std::string EmailClientBase::text(std::string_view key) const
{
    // Without a translation model the key itself stands as the text.
    return services_.translation_model ? services_.translation_model(key) : std::string(key);
}

fs::path EmailClientBase::account_folder() const
{
    // The setting is used as it stands and is not joined to download_location_, so a relative one
    // would resolve against the working directory.
    return fs::path(account_.email_folder);
}

// ---------------------------------------------------------------------------
// What each client supplies

std::pair<bool, std::string> EmailClientBase::connect()
{
    // Inside run() this throw becomes a fatal error event like other failed sign-ins, while the
    // one from disconnect is only logged.
    throw std::logic_error("connect is not implemented by this client");
}

void EmailClientBase::disconnect()
{
    throw std::logic_error("disconnect is not implemented by this client");
}

MailboxList EmailClientBase::list_mailboxes()
{
    throw std::logic_error("list_mailboxes is not implemented by this client");
}

bool EmailClientBase::_is_retryable_error(const std::exception&)
{
    throw std::logic_error("_is_retryable_error is not implemented by this client");
}

Generator<DownloadEvent> EmailClientBase::_process_mailboxes(FileWriterPool&)
{
    throw std::logic_error("fetch_attachments is not implemented by this client");
    // Not reached, but needed: a function is a coroutine only when its body holds a co_return,
    // co_yield or co_await.
    co_return;
}

// ---------------------------------------------------------------------------
// The download stream

Generator<DownloadEvent> EmailClientBase::fetch_attachments()
{
    // Declared in this order so that dropping the stream ends the mailbox
    // loop first, then writes back the repaired ids, then joins the writers.
    FileWriterPool pool(max_workers_);
    // Lets _flush_durable reach the pool. The pool lives in this coroutine's frame, so the pointer
    // must be cleared before the frame goes, which Persist does.
    pool_ = &pool;
    struct Persist {
        EmailClientBase* self;
        ~Persist()
        {
            // Must come before the pointer is cleared, so that the last flush still goes through
            // the pool as the writing jobs did. This runs in a destructor, and both calls here log
            // the standard exceptions they meet instead of passing them on.
            self->_flush_durable();
            self->pool_ = nullptr;
            self->_persist_repaired_mailboxes();
        }
    } persist{this};
    Generator<DownloadEvent> loop = _process_mailboxes(pool);
    while (std::optional<DownloadEvent> event = loop.next())
        co_yield std::move(*event);
}

Generator<DownloadEvent> EmailClientBase::run(SharedEvent stop_flag)
{
    // The outcome is carried out of the try block in these variables because a co_yield may not
    // stand in a catch handler. The failure event is therefore built after the handlers.
    std::pair<bool, std::string> signed_in;
    std::string failure_key;
    try {
        signed_in = connect();
        failure_key = connect_error_key();
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to connect: ") + e.what());
        signed_in = {false, e.what()};
    } catch (...) {
        signed_in = {false, "Unknown failure while signing in"};
    }
    if (!signed_in.first) {
        DownloadEvent failed = DownloadEvent::error(signed_in.second, {}, true);
        // When connect() throws, the assignment of failure_key is skipped and the key is still
        // empty, so the general one is used.
        failed.message_key = failure_key.empty() ? std::string(ERROR_UNEXPECTED) : failure_key;
        co_yield std::move(failed);
        co_return;
    }

    // The stop flag is taken up only once the sign-in has succeeded, so connect() runs without it.
    set_cancellation_event(std::move(stop_flag));
    connected_ = true;
    if (services_.user_model)
        if (const std::optional<BigInt> user = services_.environment.context.user_id())
            // Made again at every connection; a failed write is logged by the model.
            static_cast<void>(services_.user_model->make_match_user_email(account_.email_address, *user));

    // Ends the connection however the stream ends: completed, stopped, or
    // dropped by its consumer.
    struct Closer {
        EmailClientBase* self;
        bool done = false;
        void close()
        {
            // close() is called by hand before the last event and again by the destructor; the
            // exchange makes the second call do nothing.
            if (std::exchange(done, true))
                return;
            try {
                self->disconnect();
            } catch (const std::exception& e) {
                self->logger().error(std::string("Error disconnecting: ") + e.what());
            } catch (...) {
            }
            self->connected_ = false;
            if (!self->export_decrypted_downloads_ && fs::is_directory(self->account_folder()))
                hide_email_folder(q(self->account_folder()));
        }
        ~Closer() { close(); }
    } closer{this};

    {
        // The inner block ends the stream before the connection is closed: the mailbox loop is
        // dropped and the last flush and the repaired ids are dealt with while the client is still
        // connected.
        Generator<DownloadEvent> stream = fetch_attachments();
        for (;;) {
            std::optional<DownloadEvent> event;
            try {
                event = stream.next();
            } catch (const std::exception& e) {
                // A failure inside the stream is logged and ends the pulling. Control then goes on
                // to the close and, unless the run was stopped, to the month folders and the
                // finished event.
                logger().error(std::string("Error during email processing: ") + e.what(), true);
                break;
            } catch (...) {
                logger().error("Error during email processing: unknown failure", true);
                break;
            }
            // Tested after each pull, so an event that arrives once the run counts as finished is
            // dropped and not handed on.
            if (!event || is_finished())
                break;
            co_yield std::move(*event);
        }
    }
    // Closed ahead of the finished event, so that the consumer receives it with the connection
    // already ended. A stopped run leaves just below and yields no finished event.
    closer.close();
    if (is_finished())
        co_return;

    try {
        validate_sequence_months(account_folder());
    } catch (const std::exception& e) {
        logger().error(std::string("Error filling the month folders: ") + e.what());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // The cast drops the fraction and the seconds take what is left: 125.5 s elapsed gives 2
    // minutes and "5.50", shown as "2m 5.50s".
    const long minutes = static_cast<long>(elapsed / 60);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed - double(minutes) * 60);
    co_yield DownloadEvent::finished(text("execution_time") + ": " + std::to_string(minutes) + "m " + seconds + "s");
}

// Returns false when the run was stopped. The flag is set while work may go on and cleared to stop
// it, the reverse of what its name suggests. An injected sleep is followed by a second look at the
// flag, since the stop may come during the wait; without a flag the whole duration is slept.
bool EmailClientBase::_sleep(std::chrono::milliseconds duration) const
{
    const bool stopped_flag = stop_flag_ && !stop_flag_->is_set();
    if (stopped_flag)
        return false;
    if (services_.sleep)
        return services_.sleep(duration) && !(stop_flag_ && !stop_flag_->is_set());
    if (stop_flag_)
        return stop_flag_->sleep_while_set(duration);
    std::this_thread::sleep_for(duration);
    return true;
}

// ---------------------------------------------------------------------------
// One message

std::string EmailClientBase::stored_attachment_name(std::string_view file_name)
{
    // The whole name is upper-cased, extension included. has_extension compares letters exactly as
    // they are, so names must pass through here before they are tested.
    std::string name =
        QString::fromStdString(UtilsModel::sanitize_string(file_name, false, true)).toUpper().toStdString();
    if (name.size() <= MAX_STORED_NAME_BYTES)
        return name;
    // Keep the extension; cut the stem at a character boundary.
    const std::size_t dot = name.rfind('.');
    // An ending counts as an extension only up to 8 bytes with its dot, as ".JSON" does with 5. A
    // longer one, or a name without a dot, is treated as all stem and simply cut.
    const std::string extension = dot != std::string::npos && name.size() - dot <= 8 ? name.substr(dot) : "";
    std::size_t keep = MAX_STORED_NAME_BYTES - extension.size();
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character lies at
    // positions 99 and 100 and keep is 100, name[100] is such a byte, so keep steps back to 99 and
    // the character is dropped whole.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + extension;
}

bool EmailClientBase::has_extension(std::string_view stored_name, std::string_view extension)
{
    // The size must be strictly greater, so a name that is nothing but the extension does not
    // count. Callers that cut the extension off therefore keep a stem that is not empty.
    return stored_name.size() > extension.size() && stored_name.ends_with(extension);
}

std::vector<std::string> EmailClientBase::_extract_dte_filenames(const AttachmentList& attachments)
{
    std::vector<std::string> names;
    for (const MailAttachment& a : attachments)
        if (has_extension(a.name, JSON_EXTENSION))
            names.push_back(a.name);
    return names;
}

std::optional<std::string> EmailClientBase::_kept_attachment_name(std::string_view file_name,
                                                                 std::string_view mime_type)
{
    std::string name = stored_attachment_name(file_name);
    if (name.empty())
        return std::nullopt;
    const bool allowed =
        std::find(ALLOWED_MIME_TYPES.begin(), ALLOWED_MIME_TYPES.end(), mime_type) != ALLOWED_MIME_TYPES.end();
    // One of the tests is enough. A JSON or PDF file sent under a general MIME type is kept for
    // its name, and an attachment of an allowed type is kept whatever its extension.
    if (!allowed && !has_extension(name, JSON_EXTENSION) && !has_extension(name, PDF_EXTENSION))
        return std::nullopt;
    return name;
}

// PDFs are stored only when tied to a JSON file of the same message, so without one there is
// nothing in the list worth keeping.
void EmailClientBase::_drop_unless_json(AttachmentList& attachments)
{
    if (std::none_of(attachments.begin(), attachments.end(),
                     [](const MailAttachment& a) { return has_extension(a.name, JSON_EXTENSION); }))
        attachments.clear();
}

// A direction other than "purchases" is looked up in the sales selection. An absent type is
// refused, an integer must be exactly 1 and a boolean must be true; other kinds, such as the text
// "1" or the number 1.0, count as off.
bool EmailClientBase::_is_dte_type_downloadable(const std::string& type_code, const std::string& direction) const
{
    const Json& selection = direction == "purchases" ? dte_types_purchases_selected_ : dte_types_sales_selected_;
    const Json* value = JsonUtils::find(selection, type_code);
    if (!value)
        return false;
    if (value->is_number_integer())
        return value->get<long long>() == 1;
    if (value->is_boolean())
        return value->get<bool>();
    return false;
}

std::string EmailClientBase::decode_mime_header(std::string_view header)
{
    return MimeMessage::decode_header(header);
}

// Handles one message. Each JSON attachment gives one event; other files give none and are stored
// only if they can be tied to a JSON file. Accepted files are collected and written in one job at
// the end, while refused ones go to the error folder as they are met. When last_write is given,
// that final job is submitted and its future handed back.
void EmailClientBase::process_dtes(FileWriterPool& pool, AttachmentList attachments, const EmailMessageData& message,
                                   const Period& period, const std::string& message_id,
                                   const std::string& mailbox_key, int message_number,
                                   std::vector<DownloadEvent>& events, std::future<void>* last_write,
                                   std::vector<JsonReading>* readings)
{
    // The JSON files come first so that their names are all known when a PDF has to be tied. The
    // partition is stable because readings made ahead are matched to the attachments by position
    // alone.
    std::stable_partition(attachments.begin(), attachments.end(),
                          [](const MailAttachment& a) { return has_extension(a.name, JSON_EXTENSION); });
    // Readings made ahead hold one per JSON attachment, in the order they come.
    const std::size_t json_count = std::size_t(std::count_if(
        attachments.begin(), attachments.end(), [](const MailAttachment& a) { return has_extension(a.name, JSON_EXTENSION); }));
    // With a count that differs, a position would no longer point at the right attachment, so the
    // readings are ignored and the files are read here.
    if (readings && readings->size() != json_count)
        readings = nullptr;
    std::size_t next_reading = 0;
    // In a message of one JSON file and one other file, the two are taken to belong together, with
    // no look at the other file's name or page.
    const bool two_files = attachments.size() == 2;
    const fs::path month_folder = account_folder() / period.year() / period.month();
    fs::create_directories(month_folder);

    // The JSON names of the message in the order handled, discarded ones marked.
    std::vector<std::pair<std::string, bool>> handled;
    std::optional<std::string> error_status;
    std::optional<std::string> last_json;
    std::vector<std::pair<std::string, std::string>> files_to_write;
    // A name that was not handled counts as not discarded.
    auto is_discarded = [&](const std::string& key) {
        for (const auto& [name, discarded] : handled)
            if (name == key)
                return discarded;
        return false;
    };

    for (MailAttachment& attachment : attachments) {
        if (has_extension(attachment.name, JSON_EXTENSION)) {
            DteFileResult row =
                _process_json_email(pool, attachment, month_folder, files_to_write,
                                    readings ? std::move((*readings)[next_reading++])
                                             : _read_json_attachment(attachment, message, period));
            // This is the generation code for a file that was read, but the attachment's name for
            // a refused one. Cutting the extension turns "ABC.JSON" into "ABC", which then matches
            // the stem of "ABC.PDF".
            std::string key = row.codigo_generacion;
            if (has_extension(key, JSON_EXTENSION))
                key.resize(key.size() - JSON_EXTENSION.size());
            last_json = key;
            // A discarded file is remembered with its mark so that a PDF tied to it is dropped as
            // well, instead of being stored alone.
            if (DISCARDED_STATUSES.contains(row.status)) {
                handled.emplace_back(key, true);
                events.push_back(DownloadEvent::discarded(mailbox_key, message_id, message_number, std::move(row),
                                                          message.email_date));
            } else {
                handled.emplace_back(key, false);
                if (row.status != DteResultCode::SUCCESS)
                    error_status = row.status;
                events.push_back(DownloadEvent::processed(mailbox_key, message_id, message_number, std::move(row),
                                                          message.email_date));
            }
            continue;
        }
        std::optional<std::string> tied;
        if (two_files && last_json) {
            tied = last_json;
        } else {
            // The file name is tried first because it costs nothing; the page of the PDF is read
            // only when no handled name equals the stem.
            const std::string stem = has_extension(attachment.name, PDF_EXTENSION)
                                         ? attachment.name.substr(0, attachment.name.size() - PDF_EXTENSION.size())
                                         : attachment.name;
            for (const auto& entry : handled)
                if (entry.first == stem)
                    tied = entry.first;
            if (!tied) {
                // A discarded DTE named first on the page must not take the PDF from a kept one.
                std::vector<std::string> names;
                for (const auto& [name, discarded] : handled)
                    if (!discarded)
                        names.push_back(name);
                tied = _search_dte_json_names_in_pdf(attachment, names);
            }
        }
        // A file that could not be tied, or that belongs to a discarded DTE, is left out without
        // an event.
        if (!tied || is_discarded(*tied))
            continue;
        if (error_status)
            error_file_writer(pool, month_folder, *error_status, attachment, *tied + ".pdf");
        else
            files_to_write.emplace_back(*tied + ".pdf", std::move(attachment.data));
    }
    if (!files_to_write.empty())
        dte_file_writer(pool, std::move(files_to_write), month_folder, last_write);
}

// Only reads and decides, and writes nothing. The result fits process_dtes for the same
// attachments because both take the JSON files in their given order.
std::vector<EmailClientBase::JsonReading> EmailClientBase::read_json_attachments(const AttachmentList& attachments,
                                                                               const EmailMessageData& message,
                                                                               const Period& period) const
{
    std::vector<JsonReading> readings;
    for (const MailAttachment& attachment : attachments)
        if (has_extension(attachment.name, JSON_EXTENSION))
            readings.push_back(_read_json_attachment(attachment, message, period));
    return readings;
}

// Acts on what _read_json_attachment decided. A refused file is kept in the error folder with the
// bytes as they came, and an accepted one joins the files to write. A discarded one is neither
// refused nor has a file, so it leaves nothing on disk.
DteFileResult EmailClientBase::_process_json_email(FileWriterPool& pool, const MailAttachment& attachment,
                                                   const fs::path& month_folder,
                                                   std::vector<std::pair<std::string, std::string>>& files_to_write,
                                                   JsonReading reading)
{
    if (reading.refused)
        error_file_writer(pool, month_folder, reading.row.status, attachment);
    if (reading.file)
        files_to_write.push_back(std::move(*reading.file));
    return std::move(reading.row);
}

// Ends in one of three ways: refused, with the flag set and the attachment's name in the row; set
// aside, with a message but neither flag nor file; or accepted, with the row filled and the file
// ready to write. Standard exceptions while decoding or reading fields become a refusal, so one
// bad file does not stop the others of its message.
EmailClientBase::JsonReading EmailClientBase::_read_json_attachment(const MailAttachment& attachment,
                                                                    const EmailMessageData& message,
                                                                    const Period& period) const
{
    const fs::path month_folder = account_folder() / period.year() / period.month();
    JsonReading reading;
    DteFileResult& row = reading.row;
    row.date = message.email_date;
    row.year = period.year();
    row.month = period.month();
    // Moves the whole reading out, so the caller must return at once and not touch row again. The
    // attachment's name stands in for the code, which may not have been readable.
    auto refuse = [&](std::string_view status) {
        row.status = status;
        row.codigo_generacion = attachment.name;
        reading.refused = true;
        return std::move(reading);
    };
    Json dte;
    std::optional<std::string> direction;
    try {
        if (attachment.data.empty())
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        DteCleanerModel::LoadResult loaded = services_.dte_cleaner->load_content(attachment.data, month_folder.string());
        if (!loaded.ok || !loaded.object.is_object())
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        dte = std::move(loaded.object);
        // Found before the validation but acted on only after it, so an invalid document is
        // refused for its fault even when it belongs to no known business.
        direction = JsonReaderDteModel::get_document_direction(dte, business_documents_set_);
        const DteCleanerModel::ValidationResult valid = DteCleanerModel::data_validator(
            dte, include_test_environment_, include_unsigned_, include_without_reception_stamp_);
        if (!valid.accepted)
            return refuse(valid.code.value_or(std::string(DteResultCode::ERROR_INVALID_DATA)));
    } catch (const std::exception&) {
        return refuse(DteResultCode::ERROR_INVALID_DATA);
    }
    // Not a refusal: the refused flag stays false, so the bytes are not put in an error folder.
    if (!direction) {
        row.status = DteResultCode::DTE_NOT_BELONG;
        row.codigo_generacion = attachment.name;
        row.message = TextFormatUtils::format(not_belong_text_, {{"codigo_generacion", attachment.name}});
        return reading;
    }
    try {
        const Json* ident = JsonUtils::find(dte, "identificacion");
        const Json* type_value = ident ? JsonUtils::find(*ident, "tipoDte") : nullptr;
        const Json* code_value = ident ? JsonUtils::find(*ident, "codigoGeneracion") : nullptr;
        // Both values must be texts before they are fetched; a missing section, a missing key or a
        // number is refused as invalid data.
        if (!type_value || !type_value->is_string() || !code_value || !code_value->is_string())
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        const std::string type = type_value->get<std::string>();
        // The stored file is named by the code: only a real generation code may name it.
        const std::optional<GenerationCode> code = GenerationCode::parse(code_value->get_ref<const std::string&>());
        if (!code)
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        // Tested before the amounts and the subject are read, so a document of a type switched off
        // is set aside and cannot be refused for lacking those.
        if (!_is_dte_type_downloadable(type, *direction)) {
            row.status = DteResultCode::DTE_TYPE_INACTIVE;
            row.codigo_generacion = code->to_string();
            row.tipo_dte = type;
            row.message = TextFormatUtils::format(
                type_inactive_text_, {{"dte_type", type},
                                      {"codigo_generacion", code->to_string()},
                                      {"document_direction", *direction == "purchases" ? purchases_text_ : sales_text_}});
            return reading;
        }
        const Decimal total = DteCatalogModel::get_total_amount(type, dte);
        // Asked for "sales" whatever direction was found above, so the names in the row are picked
        // by the same rule for purchases and sales.
        const std::optional<std::string> section = JsonReaderUserBusinessModel::get_dte_subject_business("sales", type, dte);
        const Json* subject = section ? JsonUtils::find(dte, *section) : nullptr;
        if (!subject || !subject->is_object())
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        row.contributor = JsonUtils::get_string(*subject, "nombre");
        row.name_business = JsonUtils::get_string(*subject, "nombreComercial");
        row.resumen = total;
        // Put into the document before it is serialised below, so the date and the sender of the
        // e-mail are stored in the file itself.
        JsonReaderDteModel::_ensure_internal(dte)["email_metadata"] =
            Json{{"email_date", message.email_date}, {"email_sender", message.email_sender}};
        row.codigo_generacion = code->to_string();
        row.tipo_dte = type;
        row.status = DteResultCode::SUCCESS;
        // The name comes from the parsed code and not from the attachment. The same DTE sent twice
        // in a month thus leads to one path, where write_file keeps the file already there.
        reading.file.emplace(DownloadFolderModel::json_file_name(*code), DownloadFolderModel::serialize_dte(dte));
        return reading;
    } catch (const std::exception&) {
        return refuse(DteResultCode::ERROR_INVALID_DATA);
    }
}

std::optional<std::string> EmailClientBase::_search_dte_json_names_in_pdf(
    const MailAttachment& pdf, const std::vector<std::string>& known_names) const
{
    // With no name to look for, the PDF need not be opened at all.
    if (known_names.empty())
        return std::nullopt;
    const std::optional<std::string> page = PdfTextExtractor::first_page_text(pdf.data);
    if (!page) {
        // Untied, but the message's DTEs are still written.
        logger().warning("Cannot read the first page of PDF " + pdf.name + "; it is left untied");
        return std::nullopt;
    }
    // Both sides are upper-cased, so the case of a code printed on the page does not matter. The
    // first known name found wins, in the order the JSON files were handled.
    const std::string haystack = upper_ascii(*page);
    // An empty name would be found in every text, so it must be passed over.
    for (const std::string& name : known_names)
        if (!name.empty() && haystack.find(upper_ascii(name)) != std::string::npos)
            return name;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Writers

bool EmailClientBase::write_file(const fs::path& path, std::string_view bytes) const
{
    // Returns true only when a new file was made. One that already has content is left as it is,
    // so downloading a message again does not replace it, and the false tells the caller there is
    // nothing new to flush.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > 0)
        return false;
    if (!ec)
        fs::remove(path, ec);  // left empty by a crash: written again
    std::string error;
    bool created = false;
    if (export_decrypted_downloads_) {
        created = create_new_file(path, bytes, error);
    } else {
        // The mail download reports its failures by exception (caught by the
        // download's stream); the encryption service's answer becomes one here.
        const Result<std::optional<EncryptedBlob>> blob = services_.security->encrypt_file(ByteView(bytes));
        if (!blob)
            throw std::runtime_error(blob.message());
        // The service can answer without an error and still give no blob. That counts as a failure
        // too, so the plain bytes are not written in its place.
        if (!*blob)
            throw std::runtime_error("The file could not be enciphered");
        created = create_new_file(path, **blob, error);
    }
    // Only a filled error is a failure; a false with no error means the name was taken in the
    // meantime, which is passed on as "nothing created".
    if (!error.empty())
        throw std::runtime_error("The file could not be written: " + error);
    return created;
}

// Flushes the written files in batches. With all false it waits until DURABLE_BATCH paths have
// gathered; with true it flushes whatever is left. A failure is both remembered for the mailbox's
// mark and thrown.
void EmailClientBase::sync_pending(bool all)
{
    if (pending_durable_.empty() || (!all && pending_durable_.size() < DURABLE_BATCH))
        return;
    // A file removed since it was written (by the user) has nothing left to make durable.
    auto drop_removed = [this] {
        std::erase_if(pending_durable_, [](const fs::path& path) {
            std::error_code ec;
            return !fs::exists(path, ec);
        });
    };
    std::optional<std::string> failure;
    if (services_.make_durable) {
        drop_removed();
        failure = services_.make_durable(account_folder(), pending_durable_);
    } else {
        bool ok = false;
#ifdef __linux__
        // One flush of the file system commits every written file (and its
        // folder entry) together, far cheaper than a flush per file.
        const int folder = ::open(account_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ok = ::syncfs(folder) == 0;
            ::close(folder);
        }
#endif
        std::string error;
        if (!ok) {
            drop_removed();  // one look per file only where each file is flushed on its own
            if (!AtomicFile::sync_paths(pending_durable_, &error))
                failure = error;
        }
    }
    // Emptied on failure as well, so the same paths are not tried again; what remains of the
    // failure is the text kept below.
    pending_durable_.clear();
    if (failure) {
        const std::string text = "The files could not be made durable: " + *failure;
        // Kept for the mailbox's mark: its files must not count as downloaded.
        if (!durability_failure_)
            durability_failure_ = text;
        throw std::runtime_error(text);
    }
}

// Flushes what is left and hands over the first failure since the last call. The sync goes through
// the pool, as the jobs that fill the list do, or runs directly when no pool is set. Its exception
// is logged here because the answer already carries the text, and the exchange clears that text so
// it is not reported a second time.
std::optional<std::string> EmailClientBase::_flush_durable()
{
    try {
        if (!pending_durable_.empty()) {
            if (pool_)
                pool_->run([this] { sync_pending(true); });
            else
                sync_pending(true);
        }
    } catch (const std::exception& e) {
        logger().error(e.what());
    }
    return std::exchange(durability_failure_, std::nullopt);
}

void EmailClientBase::dte_file_writer(FileWriterPool& pool, std::vector<std::pair<std::string, std::string>> files,
                                      const fs::path& month_folder, std::future<void>* started)
{
    // The job owns its files and its copy of the folder because a submitted one may run after the
    // caller has returned.
    auto write = [this, files = std::move(files), month_folder] {
        for (const auto& [name, bytes] : files) {
            if (!safe_file_name(name))
                throw std::runtime_error("Refused file name");
            const fs::path path = month_folder / name;
            // Only files created now need a flush; one that was already there is not listed.
            if (write_file(path, bytes))
                pending_durable_.push_back(path);
        }
        sync_pending(false);
    };
    if (started)
        *started = pool.submit(std::move(write));
    else
        pool.run(std::move(write));
}

void EmailClientBase::error_file_writer(FileWriterPool& pool, const fs::path& month_folder, std::string_view status,
                                        const MailAttachment& attachment, std::optional<std::string> file_name)
{
    const std::string name = DownloadFolderModel::error_file_name(file_name.value_or(attachment.name));
    const std::optional<QString> folder = DownloadFolderModel::error_folder(q(month_folder), status);
    // A refused file that cannot be given a folder or a name is logged and left out. Nothing is
    // thrown, so the event about the refusal still reaches the stream.
    if (!folder || !safe_file_name(name)) {
        logger().warning("A refused attachment was not kept: its name or status cannot name a file");
        return;
    }
    // The job captures the locals by reference, so this call must not return before the job has
    // ended. Submitting it instead would leave it with references to variables that are gone.
    pool.run([&] {
        const fs::path target(folder->toStdString());
        fs::create_directories(target);
        const fs::path path = target / name;
        if (write_file(path, attachment.data))
            pending_durable_.push_back(path);
        sync_pending(false);
    });
}

// ---------------------------------------------------------------------------
// Mailboxes

std::optional<std::string> EmailClientBase::_mark_mailbox_synchronized(const std::string& mailbox_key)
{
    // The flush comes first because a mark narrows the next window to the latest month. Were a
    // mailbox marked while its files might be lost, a later run would not fetch them again;
    // unmarked, it gets the full year.
    if (std::optional<std::string> failure = _flush_durable()) {
        logger().error("Mailbox " + mailbox_key + " is not marked synchronised: " + *failure);
        return failure;
    }
    if (services_.user_model)
        services_.user_model->update_mailbox_sync_status({mailbox_key}, account_.email_address, true);
    return std::nullopt;
}

const MailboxList& EmailClientBase::_server_mailboxes()
{
    // Asked for once and then kept, so that repairing several mailboxes costs one listing. An
    // empty answer is kept too and not asked for again.
    if (!server_mailboxes_cache_)
        server_mailboxes_cache_ = list_mailboxes();
    return *server_mailboxes_cache_;
}

std::optional<std::string> EmailClientBase::_repair_mailbox_by_name(const std::string& mailbox_key,
                                                                    MailboxRecord& record,
                                                                    const MailboxListingForm& form)
{
    // A client may give a function that makes an id readable in the log; without one the id is
    // shown as it is.
    const auto shown = [](std::string (*show)(std::string_view), std::string_view id) {
        return show ? show(id) : std::string(id);
    };
    const std::string service(form.service);
    // Taken now because the record's id is overwritten on a match and the log line there shows
    // both. A record without an id shows the mailbox key.
    const std::string old_shown = shown(form.shown_old_id, record.server_id.value_or(mailbox_key));
    logger().warning("[Mailbox Auto-Repair] " + service + " mailbox failed for '" + mailbox_key + "' (server_id='" +
                     old_shown + "'). Querying " + std::string(form.entries) + "...");
    const MailboxList& listed = _server_mailboxes();
    if (listed.empty()) {
        logger().error("[Mailbox Auto-Repair] " + service + " list_mailboxes() returned empty result.");
        return std::nullopt;
    }
    const std::string target = Utf8Utils::ascii_uppered(Utf8Utils::ascii_trimmed(mailbox_key));
    for (const auto& [id, name] : listed) {
        if (form.skip_unnamed && name.empty())
            continue;
        // The server's name matches either directly, trimmed and in capitals, or through its
        // normalised form. For a key "SENT" a folder named " Sent " matches directly, while a
        // translated name depends on the normaliser. The first match in the listing is taken.
        const std::optional<std::string> normalized = mailbox_normalizer_.normalize_mailbox_name(name, true);
        if (Utf8Utils::ascii_uppered(Utf8Utils::ascii_trimmed(name)) == target ||
            (normalized && *normalized == target)) {
            // The new id goes into the caller's record for use in this run, and into the list that
            // is written to the store when the stream ends.
            record.server_id = id;
            _remember_repaired_mailbox(mailbox_key, id);
            logger().info("[Mailbox Auto-Repair] " + service + " '" + mailbox_key + "': '" + old_shown + "' -> '" +
                          shown(form.shown_new_id, id) + "'");
            return id;
        }
    }
    logger().warning("[Mailbox Auto-Repair] " + service + " mailbox '" + mailbox_key +
                     "' not found on server (may have been deleted or renamed by the user).");
    return std::nullopt;
}

// The counter belongs to the caller, who must set it back to zero after a success, or scattered
// errors would add up as if they were consecutive. Nothing is returned below the limit; an event
// means that the mailbox is to be given up.
std::optional<DownloadEvent> EmailClientBase::_count_consecutive_error(int& consecutive_errors,
                                                                       const std::string& mailbox_key)
{
    if (++consecutive_errors < MAX_CONSECUTIVE_ERRORS)
        return std::nullopt;
    logger().error("Too many consecutive errors (" + std::to_string(consecutive_errors) + ") in " + mailbox_key +
                   ", aborting mailbox");
    return DownloadEvent::error("Too many consecutive errors, aborting mailbox", mailbox_key);
}

namespace {

std::vector<std::pair<std::string, std::string>> dte_log_fields(const std::string& mailbox_key,
                                                                const std::string& email_id, const std::string& sender,
                                                                const std::string& subject,
                                                                const std::vector<std::string>& dte_names)
{
    std::string names;
    for (const std::string& name : dte_names)
        names += (names.empty() ? "" : ", ") + name;
    return {{"mailbox", mailbox_key}, {"email_id", email_id}, {"sender", sender}, {"subject", subject},
            {"DTE files", names}};
}

}  // namespace

void EmailClientBase::_log_processing_dte_email(const DteLogSubject& m) const
{
    _log_detailed_email_info([&] {
        return detailed_line("Processing DTE email",
                             dte_log_fields(m.mailbox_key, m.email_id, m.sender, m.subject, m.dte_names));
    });
}

// The short line is logged in any case; the one with sender, subject and file names only when
// detailed logs are on. The place passed in is that of the caller, so the trace does not point
// here.
void EmailClientBase::_log_dte_failure(const DteLogSubject& m, const std::string& failure,
                                       const SourceLocation& where) const
{
    logger().error("Error processing DTE for email ID " + m.email_id + " in mailbox " + m.mailbox_key + ": " + failure);
    _log_detailed_email_error(
        [&] {
            auto fields = dte_log_fields(m.mailbox_key, m.email_id, m.sender, m.subject, m.dte_names);
            fields.emplace_back("reason", failure);
            return detailed_line("DTE processing error", fields);
        },
        true, where);
}

// Keeps one entry per mailbox: a second repair replaces the id, so only the latest reaches the
// store.
void EmailClientBase::_remember_repaired_mailbox(const std::string& mailbox_key, const std::string& server_id)
{
    for (auto& entry : _repaired_mailboxes) {
        if (entry.first == mailbox_key) {
            entry.second = server_id;
            return;
        }
    }
    _repaired_mailboxes.emplace_back(mailbox_key, server_id);
}

void EmailClientBase::_persist_repaired_mailboxes()
{
    if (_repaired_mailboxes.empty())
        return;
    const std::string address = account_.email_address;
    // This runs from a destructor at the end of the stream, where an exception that got out would
    // end the program, so failures are only logged.
    try {
        Json map = Json::object();
        for (const auto& [key, id] : _repaired_mailboxes)
            map[key] = id;
        bool stored = false;
        // The ids are stored under a business, so for an account without one, as for a failed
        // update, stored stays false and the warning is written.
        if (account_.business_id) {
            JsonReaderBusinessModel business(services_.environment.context, services_.translation_model,
                                             *account_.business_id);
            stored = business.update_email_mailbox_server_ids(*account_.business_id, account_.email_address, map);
        }
        if (stored)
            logger().info("[Mailbox Auto-Repair] Persisted " + std::to_string(_repaired_mailboxes.size()) +
                          " repaired mailbox(es) to DB for " + address + ": " + JsonUtils::dump(map, JsonUtils::Form::Spaced));
        else
            logger().warning("[Mailbox Auto-Repair] Could not persist repaired mailboxes for " + address +
                             " (business or email not found in DB)");
    } catch (const std::exception& e) {
        logger().error(std::string("[Mailbox Auto-Repair] Error persisting repaired mailboxes: ") + e.what());
    }
}

// Takes a function instead of a text, so that the line is not built at all while detailed logs are
// off.
void EmailClientBase::_log_detailed_email_info(const std::function<std::string()>& producer) const
{
    if (enable_detailed_email_logs_)
        logger().info(producer());
}

void EmailClientBase::_log_detailed_email_error(const std::function<std::string()>& producer, bool with_trace,
                                                const SourceLocation& where) const
{
    if (enable_detailed_email_logs_)
        logger().error(producer(), with_trace, where);
}

// Joins the step and its fields into one line, such as "Processing DTE email | mailbox: INBOX |
// email_id: 7".
std::string EmailClientBase::detailed_line(std::string_view step,
                                           const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string line(step);
    for (const auto& [label, value] : fields)
        line += " | " + label + ": " + value;
    return line;
}

// ---------------------------------------------------------------------------
// Tokens

OAuthTokenRecord EmailClientBase::_current_access_token()
{
    if (!oauth2_)
        throw OAuth2Error("The account does not sign in with OAuth2");
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
    // The time handed over lies ahead of the clock by the margin, so a token close to its end
    // already counts as expired and does not run out in the middle of a request.
    OAuthTokenRecord record = oauth2_->get_valid_access_token(
        account_.expires_at, now + TOKEN_EXPIRY_MARGIN.count(), account_.access_token.value_or(std::string()),
        account_.refresh_token.value_or(std::string()), account_.provider, account_.email_address, account_.business_id);
    // Kept in the account so that the next call starts from the newest token. The refresh token is
    // replaced only when the answer holds one, since OAuth2 lets a server leave it out and the old
    // one then stays in use.
    account_.access_token = record.access_token;
    account_.expires_at = record.expires_at;
    if (!record.refresh_token.empty())
        account_.refresh_token = record.refresh_token;
    return record;
}

// ---------------------------------------------------------------------------
// Helpers

std::string EmailClientBase::get_email_client(std::string_view provider, std::string_view auth_type)
{
    // Only OAuth2 together with Google or Microsoft leads to a web API. OAuth2 with another
    // provider, and every sign-in by password, goes through IMAP.
    if (auth_type == "OAuth2" && provider == "Google")
        return "gmail_api";
    if (auth_type == "OAuth2" && provider == "Microsoft")
        return "graph_api";
    return "imap";
}

Result<QString> EmailClientBase::set_email_folder(const std::string& address, const std::string& account_key,
                                                  const QString& download_location,
                                                  const std::map<std::string, std::string>& existing_folders,
                                                  const SecurityModel& security)
{
    return DownloadFolderModel::set_email_folder(address, account_key, download_location, existing_folders, security);
}

// ---------------------------------------------------------------------------
// Download windows and month folders

std::vector<std::string> EmailClientBase::list_year_dirs(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const QString& name : UtilsModel::list_year_dirs(q(folder)))
        out.push_back(name.toStdString());
    return out;
}

std::vector<std::string> EmailClientBase::list_month_dirs(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const QString& name : UtilsModel::list_month_dirs(q(folder)))
        out.push_back(name.toStdString());
    return out;
}

// The end of a window is exclusive, so it is set to tomorrow to take in today's messages: on 15
// March 2024 the window runs from 15 March 2023 to 16 March 2024.
DownloadWindow EmailClientBase::period_one_year_ago_date() const
{
    const QDate today = current_datetime_.date();
    return {today.addYears(-1), today.addDays(1)};
}

// The end goes in unchanged because Gmail's "before:" leaves out the day it names, which fits the
// exclusive end of the window.
std::string EmailClientBase::_set_google_query(const DownloadWindow& window)
{
    return "filename:json after:" + window.start.toString(QStringLiteral("yyyy/MM/dd")).toStdString() +
           " before:" + window.end.toString(QStringLiteral("yyyy/MM/dd")).toStdString();
}

// Chooses the dates to download, the first rule that fits winning: a custom range, then the full
// year for a first run, a resync or an empty folder, then the selected months, and last the time
// since the latest month folder.
DownloadWindow EmailClientBase::get_periods(const std::string& mailbox_key, const fs::path& folder,
                                            const std::string& target,
                                            const std::optional<DownloadTreeSelection>& selection) const
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    const DownloadWindow widest = period_one_year_ago_date();
    // Keeps the part of a range that lies within the last year. With a widest window of 15 March
    // 2023 to 16 March 2024, the range 1 January to 1 July 2024 becomes 1 January to 16 March
    // 2024.
    auto clipped = [&](QDate start, QDate end) {
        return DownloadWindow{std::max(start, widest.start), std::min(end, widest.end)};
    };

    // A custom range is not cut to the last year. One day is added for the exclusive end, so 1 to
    // 31 January runs to 1 February. A range with one date missing, or with its dates reversed, is
    // ignored and the rules below decide.
    if (account_.start_date && account_.end_date && *account_.start_date <= *account_.end_date)
        return {*account_.start_date, account_.end_date->addDays(1)};

    const std::vector<std::string> years = list_year_dirs(folder);
    // Marks with no year folder beside them speak of downloads that are no longer there. They are
    // set back in the store, so that a later run does not take the mailboxes for synchronised.
    if (years.empty() && services_.user_model && mailboxes_syncronized_.is_object() && !mailboxes_syncronized_.empty()) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : mailboxes_syncronized_.items())
            keys.push_back(key);
        services_.user_model->update_mailbox_sync_status(keys, account_.email_address, false);
    }
    // The marks are looked up in capitals. A mailbox without a mark, or with one that is not a
    // boolean, counts as not synchronised yet.
    const std::string upper_key = QString::fromStdString(mailbox_key).toUpper().toStdString();
    const Json* mark = JsonUtils::find(mailboxes_syncronized_, upper_key);
    const bool synchronized_before = mark && mark->is_boolean() && mark->get<bool>();
    if (years.empty() || target == "resync" || !synchronized_before)
        return widest;

    auto month_start = [](int year, int month) { return QDate(year, month, 1); };
    if (target == "selected" && selection && !selection->year().empty()) {
        const std::string& year = selection->year();
        const fs::path year_folder = folder / year;
        if (!fs::is_directory(year_folder, ec))
            return widest;
        std::vector<int> months;
        if (!selection->month().empty()) {
            // A month that cannot be parsed adds nothing, so the list stays empty and the full
            // year is used below.
            if (const std::optional<Period> p = Period::from_year_month(year, selection->month()))
                months.push_back(p->month_number());
        } else {
            for (const std::string& m : list_month_dirs(year_folder))
                months.push_back(std::stoi(m));
        }
        if (months.empty())
            return widest;
        const int y = std::stoi(year);
        // Runs from the lowest month to the end of the highest, gaps included: folders 02 and 05
        // give 1 February to 1 June. Adding a month to the start of December passes into the next
        // year by itself.
        const auto [low, high] = std::minmax_element(months.begin(), months.end());
        return clipped(month_start(y, *low), month_start(y, *high).addMonths(1));
    }
    // A selection without a year covers all the month folders. Pairs compare the year first, so
    // (2023, 11) comes before (2024, 2), and those two give 1 November 2023 to 1 March 2024.
    if (target == "selected" && selection) {
        std::optional<std::pair<int, int>> first, last;
        for (const std::string& year : years) {
            const std::vector<std::string> months = list_month_dirs(folder / year);
            if (months.empty())
                continue;
            const int y = std::stoi(year);
            for (const std::string& m : months) {
                const std::pair<int, int> here{y, std::stoi(m)};
                if (!first || here < *first)
                    first = here;
                if (!last || here > *last)
                    last = here;
            }
        }
        if (!first)
            return widest;
        return clipped(month_start(first->first, first->second), month_start(last->first, last->second).addMonths(1));
    }
    // The usual run starts again at the first day of the latest month folder, as that month may
    // have been only partly downloaded. The names are compared as text, which finds the greatest
    // number only while they have the same width.
    const std::string latest = *std::max_element(years.begin(), years.end());
    const std::vector<std::string> months = list_month_dirs(folder / latest);
    const int y = std::stoi(latest);
    // Used when the latest year has no month folder yet: the window then starts on 1 January.
    QDate start = month_start(y, 1);
    if (!months.empty())
        start = month_start(y, std::stoi(*std::max_element(months.begin(), months.end())));
    return {std::max(start, widest.start), widest.end};
}

// Creates the missing month folders of each year found. A year other than the current one is
// filled up to twelve; the current one only between its lowest and highest month. In June, a
// current year with 02 and 05 gets 03 and 04, while an earlier year holding only 07 gets the other
// eleven. Failures to create a folder are ignored.
void EmailClientBase::validate_sequence_months(const fs::path& folder) const
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    const std::vector<std::string> years = list_year_dirs(folder);
    const int current_year = current_datetime_.date().year();
    const int current_month = current_datetime_.date().month();
    auto name = [](int month) {
        // Room for two digits and the closing NUL. The leading zero, as in "03", keeps the names
        // equal in width, which the text comparison in get_periods relies on.
        char text[3];
        std::snprintf(text, sizeof text, "%02d", month);
        return std::string(text);
    };
    for (const std::string& year : years) {
        const fs::path year_folder = folder / year;
        const std::vector<std::string> months = list_month_dirs(year_folder);
        std::set<int> present;
        for (const std::string& m : months)
            present.insert(std::stoi(m));
        if (std::stoi(year) != current_year) {
            if (present.size() < 12)
                for (int m = 1; m <= 12; ++m)
                    if (!present.count(m))
                        fs::create_directories(year_folder / name(m), ec);
            continue;
        }
        // A current year without months gives no range to fill, and one with as many folders as
        // months have begun is taken as complete.
        if (present.empty() || int(present.size()) >= current_month)
            continue;
        const int low = *present.begin();
        const int high = *present.rbegin();
        for (int m = low; m <= high && m <= current_month; ++m)
            if (!present.count(m))
                fs::create_directories(year_folder / name(m), ec);
    }
}

}  // namespace merovan
