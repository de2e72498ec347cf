#include "merovan/utils/store/enhanced_document_store.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/platform/file_stamp.h"
#include "merovan/utils/platform/mapped_file.h"
#include "merovan/utils/platform/native_file.h"
#include "merovan/utils/store/content_hash.h"
#include "merovan/utils/store/file_lock_registry.h"
#include "merovan/utils/store/store_journal.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/task_queue.h"

Q_LOGGING_CATEGORY(lcDocumentStore, "enhanced_document_store")

namespace merovan {

namespace {

// Parsed files kept in memory, least recently used first out. An entry is
// only touched while its file's lock is held.
class StoreCache {
public:
    static StoreCache& instance()
    {
        static StoreCache cache;
        return cache;
    }

    std::shared_ptr<StoreData> get(const std::string& key, const FileStamp& stamp)
    {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end())
            return nullptr;
        if (!(it->second.stamp == stamp)) {
            drop_locked(it);
            return nullptr;
        }
        lru_.splice(lru_.end(), lru_, it->second.lru_pos);
        return it->second.data;
    }

    void put(const std::string& key, const FileStamp& stamp, std::shared_ptr<StoreData> data)
    {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end())
            drop_locked(it);
        const std::size_t cost = static_cast<std::size_t>(stamp.size > 0 ? stamp.size : 0) * 2 + 1024;
        lru_.push_back(key);
        entries_.emplace(key, Entry{stamp, std::move(data), cost, std::prev(lru_.end())});
        bytes_ += cost;
        while (bytes_ > kBudget && lru_.size() > 1) {
            auto victim = entries_.find(lru_.front());
            drop_locked(victim);
        }
    }

    void drop(const std::string& key)
    {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end())
            drop_locked(it);
    }

    void clear()
    {
        std::lock_guard guard(mutex_);
        entries_.clear();
        lru_.clear();
        bytes_ = 0;
    }

private:
    static constexpr std::size_t kBudget = 512u << 20;
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<StoreData> data;
        std::size_t cost;
        std::list<std::string>::iterator lru_pos;
    };
    void drop_locked(std::unordered_map<std::string, Entry>::iterator it)
    {
        bytes_ -= it->second.cost;
        lru_.erase(it->second.lru_pos);
        entries_.erase(it);
    }

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> lru_;
    std::size_t bytes_ = 0;
};

// Damaged files already told in the log. Every operation on a damaged file
// fails, but one damage is logged at ERROR once: the categories of a month,
// a read-ahead and a window's own read each meet it again. The same file
// damaged anew (other bytes, another reason) is told again.
class DamageLog {
public:
    static DamageLog& instance()
    {
        static DamageLog log;
        return log;
    }

    // Whether this damage of the file is not told yet; it counts as told from now.
    bool is_new(const std::filesystem::path& path, const std::string& reason)
    {
        Seen seen{FileStamp::of_path(path), reason};
        std::lock_guard guard(mutex_);
        auto [it, inserted] = seen_.try_emplace(path.string(), seen);
        if (!inserted && it->second == seen)
            return false;
        it->second = std::move(seen);
        return true;
    }

    void clear()
    {
        std::lock_guard guard(mutex_);
        seen_.clear();
    }

private:
    struct Seen {
        std::optional<FileStamp> stamp;
        std::string reason;
        bool operator==(const Seen&) const = default;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Seen> seen_;
};

void log_damaged(const char* what, const std::filesystem::path& path, const std::string& reason)
{
    if (DamageLog::instance().is_new(path, reason))
        qCCritical(lcDocumentStore) << what << PathUtils::to_qstring(path) << QString::fromStdString(reason);
    else
        qCDebug(lcDocumentStore) << what << PathUtils::to_qstring(path) << "(told before)";
}

// Reads and parses the file as it is on the disk; nothing (with the status
// set) when it cannot be read or does not parse.
std::shared_ptr<StoreData> read_parsed(const std::filesystem::path& path, Status& status)
{
    std::string error;
    // Mapped, not copied: a large month is read where the system keeps it,
    // and only the tables asked for are built from it.
    auto file = MappedFile::open(path, &error);
    if (!file) {
        status = store_unreadable(error);
        log_damaged("Cannot read store file", path, error);
        return nullptr;
    }
    auto parsed = StoreData::parse_file(std::make_shared<const MappedFile>(std::move(*file)), path, &error);
    if (!parsed) {
        status = store_unreadable("the store file " + path.filename().string() + " is damaged: " + error);
        log_damaged("Store file does not parse, left as it is:", path, error);
        return nullptr;
    }
    return std::make_shared<StoreData>(std::move(*parsed));
}

std::atomic<EnhancedDocumentStore::JournalHook> g_journal_hook{nullptr};
std::atomic<std::uint64_t> g_fold_smallest{0};

void journal_step(EnhancedDocumentStore::JournalStep step, const std::filesystem::path& path)
{
    if (const EnhancedDocumentStore::JournalHook hook = g_journal_hook.load())
        hook(step, path);
}

// The content of the file on the disk as a journal names it; nothing when it
// cannot be read.
std::optional<StoreJournal::Base> base_on_disk(const std::filesystem::path& path, std::string* error)
{
    auto file = MappedFile::open(path, error);
    if (!file)
        return std::nullopt;
    return StoreJournal::base_of(file->text());
}

// What reading a file found beside it.
struct JournalFound {
    bool found = false;    // a journal lies beside the file
    bool applied = false;  // it extends the file's content: its records are in the data
    bool stale = false;    // it does not: the file already holds its records (a fold that
                           // ended before the journal was removed), or it cannot be read
    bool unreadable = false;  // its first line does not read
};

// The file as the disk holds it, its journal's whole records applied when the
// journal extends the file's content.
std::shared_ptr<StoreData> read_with_journal(const std::filesystem::path& path, Status& status, JournalFound& found)
{
    const std::filesystem::path journal = StoreJournal::path_for(path);
    std::optional<std::string> journal_text;
    if (FileStamp::of_path(journal)) {
        std::string error;
        journal_text = AtomicFile::read(journal, &error);
        if (!journal_text) {
            // Its changes may be the only copy: nothing is read without them.
            status = store_unreadable("the journal of " + path.filename().string() + " cannot be read: " + error);
            qCCritical(lcDocumentStore) << "Cannot read the journal of" << PathUtils::to_qstring(path.filename())
                                        << ":" << QString::fromStdString(error);
            return nullptr;
        }
        found.found = true;
    }
    const bool file_exists = FileStamp::of_path(path).has_value();
    std::shared_ptr<StoreData> data = file_exists ? read_parsed(path, status) : std::make_shared<StoreData>();
    if (!data || !journal_text)
        return data;

    std::string error;
    const std::optional<StoreJournal::Content> content = StoreJournal::parse(*journal_text, &error);
    if (!content) {
        qCCritical(lcDocumentStore) << "The journal of" << PathUtils::to_qstring(path.filename())
                                    << "does not read and is set aside:" << QString::fromStdString(error);
        found.stale = true;
        found.unreadable = true;
        return data;
    }
    // A journal is only ever made over an existing file; one whose file is
    // gone went with it.
    const std::optional<StoreJournal::Base> base = file_exists ? base_on_disk(path, &error) : std::nullopt;
    if (!base || !(*base == content->base)) {
        if (file_exists)
            qCInfo(lcDocumentStore) << "The journal of" << PathUtils::to_qstring(path.filename())
                                    << "is already part of the file";
        else
            qCInfo(lcDocumentStore) << "The journal of" << PathUtils::to_qstring(path.filename())
                                    << "is left without its file";
        found.stale = true;
        return data;
    }
    try {
        data->load_all_tables();
    } catch (const StoreData::DamagedTable& ex) {
        status = store_unreadable(ex.what());
        log_damaged("Store file does not parse, left as it is:", path, ex.what());
        return nullptr;
    }
    std::size_t applied = 0;
    for (std::string_view record : content->records) {
        if (!StoreJournal::apply(*data, record, &error)) {
            qCCritical(lcDocumentStore) << "A record of the journal of" << PathUtils::to_qstring(path.filename())
                                        << "does not apply; it and the rest are dropped:"
                                        << QString::fromStdString(error);
            break;
        }
        ++applied;
    }
    if (content->torn || applied < content->records.size())
        qCWarning(lcDocumentStore) << "The journal of" << PathUtils::to_qstring(path.filename())
                                   << "ends in a record that was cut short (a write that never finished); it is dropped";
    found.applied = true;
    return data;
}

// Sets a journal that cannot be read aside, and removes one already in its file.
void put_away_journal(const std::filesystem::path& path, bool unreadable)
{
    const std::filesystem::path journal = StoreJournal::path_for(path);
    if (!unreadable) {
        NativeFile::remove(journal);
        return;
    }
    std::filesystem::path aside = journal;
    aside += ".unreadable";
    // Kept in its place when it cannot be moved: it may be all there is of some changes.
    if (const std::error_code failed = NativeFile::replace(journal, aside))
        qCCritical(lcDocumentStore) << "Cannot set aside the journal of" << PathUtils::to_qstring(path.filename())
                                    << ":" << QString::fromStdString(failed.message());
}

// Folds a leftover journal (its writer is gone) into its file: the data with
// the journal's records, written whole, and the journal removed. The data
// also when the file cannot be written (the journal then stays).
std::shared_ptr<StoreData> fold_leftover(const std::filesystem::path& path, const std::string& key, Status& status)
{
    JournalFound found;
    std::shared_ptr<StoreData> data = read_with_journal(path, status, found);
    if (!data)
        return nullptr;
    if (found.stale) {
        put_away_journal(path, found.unreadable);
    } else if (found.applied) {
        std::string glue, error;
        const auto pieces = data->serialize_pieces(glue);
        if (!AtomicFile::write_pieces(path, pieces, &error)) {
            qCCritical(lcDocumentStore) << "Cannot fold the journal into" << PathUtils::to_qstring(path.filename())
                                        << ":" << QString::fromStdString(error);
            return data;
        }
        journal_step(EnhancedDocumentStore::JournalStep::Folded, path);
        put_away_journal(path, false);
        qCInfo(lcDocumentStore) << "Folded a journal left behind into" << PathUtils::to_qstring(path.filename());
    }
    if (const auto stamp = FileStamp::of_path(path))
        StoreCache::instance().put(key, *stamp, data);
    return data;
}

// A file whose changes a WriteBehind carries to the disk as journal records.
// While it is registered its data is the file's content for the whole
// process, ahead of the disk by the records not appended yet.
struct JournaledFile {
    std::filesystem::path path;
    std::filesystem::path journal;
    const EnhancedDocumentStore::WriteBehind::Impl* owner = nullptr;
    std::shared_ptr<StoreData> data;  // file lock; nothing once it cannot be trusted
    std::uint64_t version = 0;        // file lock; one step per change

    // Records made and not appended yet, in version order; made under the
    // file lock, taken under write_mutex.
    mutable std::mutex pending_mutex;
    std::deque<std::pair<std::uint64_t, std::string>> pending;
    std::size_t pending_bytes = 0;
    // Buffers of records already appended, kept for the next records: a
    // batch's record is megabytes, and fresh memory costs a fault per page.
    std::vector<std::string> spare;

    // The journal on the disk. Taken after the file lock; orders appends and folds.
    std::mutex write_mutex;
    NativeFile journal_file;          // open while the journal exists
    std::uint64_t journal_size = 0;   // its first line and whole records; 0: none
    std::optional<StoreJournal::Base> base;  // the file's content under the journal, once known
    std::optional<std::string> broken;       // an append failed: none goes on until the data is read again
    std::atomic<std::uint64_t> durable{0};   // the newest version in the journal (or the file)

    // The versions that never reached the disk, and why.
    mutable std::mutex lost_mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lost;  // (after, through]
    std::string lost_error;

    std::optional<std::string> lost_at(std::uint64_t v) const
    {
        std::lock_guard guard(lost_mutex);
        for (const auto& [after, through] : lost)
            if (v > after && v <= through)
                return lost_error;
        return std::nullopt;
    }

    // Under the file lock: a record of the change that made `version`.
    void add_record(std::string record)
    {
        std::lock_guard guard(pending_mutex);
        pending_bytes += record.size();
        pending.emplace_back(version, std::move(record));
    }
    std::string take_buffer()
    {
        std::lock_guard guard(pending_mutex);
        if (spare.empty())
            return {};
        std::string buffer = std::move(spare.back());
        spare.pop_back();
        buffer.clear();
        return buffer;
    }
    void give_back(std::vector<std::pair<std::uint64_t, std::string>>& records)
    {
        constexpr std::size_t kSpareBuffers = 2;
        std::lock_guard guard(pending_mutex);
        for (auto& record : records)
            if (spare.size() < kSpareBuffers)
                spare.push_back(std::move(record.second));
    }
    std::size_t pending_size() const
    {
        std::lock_guard guard(pending_mutex);
        return pending_bytes;
    }

    // write_mutex held: every pending record goes to the journal with one
    // write and one flush (the journal is made, whole, with the first).
    Status append_pending_locked();
    // The file lock held: what the journal holds is kept, the changes not in
    // it are lost, and the next operation reads the file and its journal again.
    void forget_locked(const std::string& error);
    void forget(const std::string& key, const std::string& error)
    {
        std::lock_guard guard(FileLockRegistry::mutex_for(key));
        forget_locked(error);
    }
    // Writes the file whole from the data and removes the journal; the file
    // lock must not be held. Nothing to do without a journal. While the job
    // goes on the file may be gathered into the image and written with the
    // lock free, and its content named for the next journal; without an
    // image it is written straight from the data, the lock held. A file
    // that is seldom changed again leaves its content unnamed: the next
    // journal, if any, names it from the disk.
    enum class Next { Soon, Seldom };
    Status fold(const std::string& key, AtomicFile::Image* image, Next next = Next::Soon);
    // Once the journal is as large as the file it extends, and large beyond
    // any month of ordinary size, it is folded in while the job goes on: a
    // reader after a crash has that much to read again, and a very large
    // month is written whole a few times (each fold doubles the file the next
    // must pass), never once per batch.
    bool wants_fold() const
    {
        const std::uint64_t smallest = g_fold_smallest.load() ? g_fold_smallest.load() : std::uint64_t(256) << 20;
        return journal_size > 0 && journal_size >= std::max<std::uint64_t>(smallest, base ? base->size : 0);
    }
};

Status JournaledFile::append_pending_locked()
{
    if (broken)
        return store_failure(*broken);
    std::vector<std::pair<std::uint64_t, std::string>> records;
    {
        std::lock_guard guard(pending_mutex);
        records.assign(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        pending.clear();
        pending_bytes = 0;
    }
    if (records.empty())
        return Status::success();
    std::string error;
    std::error_code failed;
    if (journal_size == 0) {
        // The first records make the journal, whole or not at all, over the
        // file's content as it lies on the disk (an empty file when none).
        if (!base) {
            if (!FileStamp::of_path(path)) {
                NativeFile made = NativeFile::create_new(path, failed);
                if (failed && !NativeFile::already_exists(failed)) {
                    broken = "cannot create " + path.filename().string() + ": " + failed.message();
                    return store_failure(*broken);
                }
            }
            base = base_on_disk(path, &error);
            if (!base) {
                broken = error;
                return store_failure(*broken);
            }
        }
        std::string first = StoreJournal::header(*base);
        // A journal left behind that could not be folded when it was read
        // (its changes are in the data): its records come first again.
        if (FileStamp::of_path(journal))
            if (const auto left = AtomicFile::read(journal))
                if (const auto content = StoreJournal::parse(*left); content && content->base == *base)
                    first.append(*left, content->first_record, content->whole_bytes - content->first_record);
        std::vector<std::string_view> pieces{first};
        std::uint64_t size = first.size();
        for (const auto& [v, text] : records) {
            pieces.push_back(text);
            size += text.size();
        }
        if (!AtomicFile::write_pieces(journal, pieces, &error)) {
            broken = error;
            return store_failure(*broken);
        }
        journal_file = NativeFile::open_write(journal, failed);
        if (!journal_file.is_open()) {
            broken = "cannot open the journal of " + path.filename().string() + ": " + failed.message();
            return store_failure(*broken);
        }
        journal_size = size;
    } else {
        std::uint64_t at = journal_size;
        for (std::size_t i = 0; i < records.size() && !failed; ++i) {
            const std::string& text = records[i].second;
            // A crash test stops halfway through the write here.
            const std::size_t half = (g_journal_hook.load() && i == 0) ? text.size() / 2 : 0;
            if (half > 0) {
                failed = journal_file.write_at(text.data(), half, at);
                if (!failed)
                    journal_step(EnhancedDocumentStore::JournalStep::Appending, path);
            }
            if (!failed)
                failed = journal_file.write_at(text.data() + half, text.size() - half, at + half);
            at += text.size();
        }
        if (!failed) {
            journal_step(EnhancedDocumentStore::JournalStep::Appended, path);
            failed = journal_file.flush_data();
        }
        if (failed) {
            // What was written of the record is cut off again (a reader would
            // drop it anyway); the next append starts where the last whole one ended.
            (void)journal_file.truncate(journal_size);
            broken = "cannot append to the journal of " + path.filename().string() + ": " + failed.message();
            return store_failure(*broken);
        }
        journal_size = at;
    }
    durable = records.back().first;
    give_back(records);
    return Status::success();
}

void JournaledFile::forget_locked(const std::string& error)
{
    std::lock_guard write(write_mutex);
    (void)append_pending_locked();
    const std::uint64_t on_disk = durable.load();
    if (on_disk < version) {
        std::lock_guard guard(lost_mutex);
        lost.emplace_back(on_disk, version);
        lost_error = error;
    }
    {
        std::lock_guard guard(pending_mutex);
        pending.clear();
        pending_bytes = 0;
    }
    durable = version;
    broken.reset();
    data.reset();
}

Status JournaledFile::fold(const std::string& key, AtomicFile::Image* image, Next next)
{
    std::optional<StoreJournal::Base> folded;
    std::unique_lock file_lock(FileLockRegistry::mutex_for(key));
    std::unique_lock write(write_mutex);
    if (const Status appended = append_pending_locked(); !appended) {
        write.unlock();
        forget_locked(appended.message());
        return appended;
    }
    if (journal_size == 0 || !data)
        return Status::success();
    std::string error;
    bool written = false;
    try {
        std::string glue;
        const auto pieces = data->serialize_pieces(glue);
        if (image) {
            if (next == Next::Soon) {
                ContentHash hash;
                std::uint64_t size = 0;
                for (std::string_view piece : pieces) {
                    hash.update(piece);
                    size += piece.size();
                }
                folded = StoreJournal::Base{size, hash.digest()};
            }
            image->gather(pieces);
            // The file lock is free while the file is written: changes go on
            // meanwhile, and their records wait for the next journal.
            file_lock.unlock();
            written = AtomicFile::write_image(path, *image, &error);
        } else {
            written = AtomicFile::write_pieces(path, pieces, &error);
        }
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    if (!written) {
        qCCritical(lcDocumentStore) << "Cannot fold the journal into" << PathUtils::to_qstring(path.filename()) << ":"
                                    << QString::fromStdString(error);
        return store_failure(error);
    }
    journal_step(EnhancedDocumentStore::JournalStep::Folded, path);
    (void)journal_file.close();
    NativeFile::remove(journal);
    journal_size = 0;
    base = folded;
    return Status::success();
}

class JournaledRegistry {
public:
    static JournaledRegistry& instance()
    {
        static JournaledRegistry registry;
        return registry;
    }
    std::shared_ptr<JournaledFile> find(const std::string& key)
    {
        std::lock_guard guard(mutex_);
        auto it = files_.find(key);
        return it == files_.end() ? nullptr : it->second;
    }
    void add(const std::string& key, std::shared_ptr<JournaledFile> file)
    {
        std::lock_guard guard(mutex_);
        files_[key] = std::move(file);
    }
    void remove(const std::string& key, const std::shared_ptr<JournaledFile>& file)
    {
        std::lock_guard guard(mutex_);
        auto it = files_.find(key);
        if (it != files_.end() && it->second == file)
            files_.erase(it);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<JournaledFile>> files_;
};

}  // namespace

struct EnhancedDocumentStore::WriteBehind::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // work arrived, or a write ended
    std::deque<std::string> queue;            // files with records to append, each once
    std::set<std::string> queued;
    std::map<std::string, std::shared_ptr<JournaledFile>> files;
    std::map<std::string, std::uint64_t> versions;  // the newest change made here, by file
    std::map<std::string, std::uint64_t> changes_queued;  // changes since the file was queued
    bool stopping = false;
    std::size_t waiting = 0;  // callers of wait() not answered yet
    std::vector<AtomicFile::Image> images;  // the writer's alone, one per file folded at once
    AtomicFile::Image fold_image;           // the folder's alone

    // Records go out when someone waits, or once a file holds several of
    // them or some megabytes: each append costs a flush.
    static constexpr std::uint64_t CHANGES_PER_APPEND = 8;
    static constexpr std::size_t BYTES_PER_APPEND = 8u << 20;
    // The queued file to append next, if one is due; the mutex is held.
    std::optional<std::deque<std::string>::iterator> due();
    std::thread writer;

    // Called with the file's lock held.
    void enqueue(const std::string& key, const std::shared_ptr<JournaledFile>& file);
    void run();
    void write_newest(const std::string& key, JournaledFile& file, AtomicFile::Image& image);
    // Appends to the files side by side, each folding with an image of its own.
    void write_all(const std::vector<std::pair<std::string, std::shared_ptr<JournaledFile>>>& files);
    // The error that lost a change of the mark, when one did; whether every
    // change is settled otherwise.
    bool settled(const Mark& mark, std::optional<std::string>& lost) const;
    // The writer's helpers for the files of a batch beyond the first, made
    // once and kept for the life of the write-behind (a batch's flushes run
    // side by side without a thread made for each).
    std::vector<std::unique_ptr<TaskQueue>> helpers;
    // The folds asked for while the job goes on; made on the first request.
    // Last: joined first.
    std::uint64_t folds_asked = 0;  // the caller's
    mutable std::mutex fold_mutex;
    mutable std::condition_variable fold_done;
    std::uint64_t folds_done = 0;  // fold_mutex
    std::unique_ptr<TaskQueue> folder;
};

namespace {

// The write-behind that the changes of this thread go to, if any.
thread_local EnhancedDocumentStore::WriteBehind::Impl* t_deferring = nullptr;

// Loads the current content; must be called with the file's lock held.
std::shared_ptr<StoreData> load_locked(const std::filesystem::path& path, const std::string& key, Status& status)
{
    if (const auto journaled = JournaledRegistry::instance().find(key)) {
        if (!journaled->data) {
            JournalFound found;
            journaled->data = read_with_journal(path, status, found);
        }
        return journaled->data;
    }
    const auto stamp = FileStamp::of_path(path);
    if (stamp)
        if (auto cached = StoreCache::instance().get(key, *stamp))
            return cached;
    // A journal that no writer of this process owns was left by one that
    // ended before folding it: it is folded now, under the file's lock.
    if (FileStamp::of_path(StoreJournal::path_for(path)))
        return fold_leftover(path, key, status);
    if (!stamp)  // a missing file is a store without tables; the next write recreates it
        return std::make_shared<StoreData>();
    auto data = read_parsed(path, status);
    if (!data)
        return nullptr;
    // Re-stat: the stamp must describe the bytes that were parsed.
    if (const auto after = FileStamp::of_path(path); after && *after == *stamp)
        StoreCache::instance().put(key, *stamp, data);
    return data;
}

// Applies fn to the loaded data and writes the result; the file's lock is held.
Status modify_locked(const std::filesystem::path& path, const std::string& key,
                          const std::shared_ptr<StoreData>& shared, const std::function<Status(StoreData&)>& fn)
{
    std::shared_ptr<JournaledFile> journaled = JournaledRegistry::instance().find(key);
    const bool deferred = t_deferring && (!journaled || journaled->owner == t_deferring);
    // Work on the cached object in place; on any failure it is dropped, so the
    // next operation reads the file again.
    auto forget = [&](const std::string& error) {
        if (journaled)
            journaled->forget_locked(error);
        else
            StoreCache::instance().drop(key);
    };
    StoreData& data = *shared;
    // A change that goes to a journal is noted as it is made.
    StoreChangeLog log;
    Status result;
    try {
        // The whole file is written again: every table is built first, so a
        // table that does not build fails the change before anything moves.
        data.load_all_tables();
        if (deferred || journaled)
            data.track_changes(&log);
        result = fn(data);
        data.untrack_changes();
    } catch (const std::exception& ex) {
        data.untrack_changes();
        forget(ex.what());
        qCCritical(lcDocumentStore) << "Store change failed:" << ex.what();
        return store_failure(ex.what());
    }
    if (!result) {
        forget(result.message());
        return result;
    }
    if (!store_changed(result))
        return result;

    if (deferred || journaled) {
        std::string record = journaled ? journaled->take_buffer() : std::string();
        try {
            StoreJournal::append_record(record, data, log);
        } catch (const std::exception& ex) {
            forget(ex.what());
            qCCritical(lcDocumentStore) << "Store change failed:" << ex.what();
            return store_failure(ex.what());
        }
        if (record.empty())
            return store_unchanged();
        if (!journaled) {
            journaled = std::make_shared<JournaledFile>();
            journaled->path = path;
            journaled->journal = StoreJournal::path_for(path);
            journaled->owner = t_deferring;
            JournaledRegistry::instance().add(key, journaled);
            StoreCache::instance().drop(key);
        }
        journaled->data = shared;
        ++journaled->version;
        journaled->add_record(std::move(record));
        if (deferred) {
            t_deferring->enqueue(key, journaled);
            return Status::success();
        }
        // An ordinary writer of a file a write-behind holds: its change goes
        // to the journal at once, behind everything made before it.
        std::unique_lock write(journaled->write_mutex);
        if (const Status appended = journaled->append_pending_locked(); !appended) {
            write.unlock();
            journaled->forget_locked(appended.message());
            qCCritical(lcDocumentStore) << "Cannot write store file" << PathUtils::to_qstring(path.filename()) << ":"
                                        << QString::fromStdString(appended.message());
            return appended;
        }
        return Status::success();
    }

    std::string error;
    // The kept texts of the documents go to the system as they are: a batch
    // costs the bytes of the file, not a copy of it.
    std::string glue;
    const auto pieces = data.serialize_pieces(glue);
    if (!AtomicFile::write_pieces(path, pieces, &error)) {
        StoreCache::instance().drop(key);
        qCCritical(lcDocumentStore) << "Cannot write store file" << PathUtils::to_qstring(path.filename()) << ":"
                                    << QString::fromStdString(error);
        return store_failure(error);
    }
    // A journal that could not be folded when it was read is in the file now.
    const std::filesystem::path journal = StoreJournal::path_for(path);
    if (FileStamp::of_path(journal))
        NativeFile::remove(journal);
    if (const auto stamp = FileStamp::of_path(path))
        StoreCache::instance().put(key, *stamp, shared);
    else
        StoreCache::instance().drop(key);
    return Status::success();
}

template <typename Fn>
Status with_locked_file(const std::filesystem::path& path, Fn&& fn)
{
    const std::string key = FileLockRegistry::canonical_key(path);
    std::lock_guard lock(FileLockRegistry::mutex_for(key));
    Status status;
    auto data = load_locked(path, key, status);
    if (!data)
        return status;
    // The mapping lasts as long as the operation: a table built later is
    // read again from the file (while it is still the same file).
    struct Release {
        const std::shared_ptr<StoreData>& data;
        ~Release() { data->release_file(); }
    } release{data};
    return fn(key, data);
}

}  // namespace

EnhancedDocumentStore::EnhancedDocumentStore(std::filesystem::path path) : path_(std::move(path))
{
    std::error_code ec;
    if (std::filesystem::exists(path_, ec))
        return;
    std::error_code failed;
    NativeFile::create_new(path_, failed);  // created empty and closed again
    if (failed && !NativeFile::already_exists(failed)) {
        open_error_ = "cannot create " + path_.string() + ": " + failed.message();
        qCWarning(lcDocumentStore) << QString::fromStdString(open_error_);
    }
}

EnhancedDocumentStore::EnhancedDocumentStore(std::filesystem::path path, Unavailable, std::string reason)
    : path_(std::move(path)), open_error_(std::move(reason))
{
    if (open_error_.empty())
        open_error_ = "the store " + path_.string() + " is unavailable";
}

EnhancedTable EnhancedDocumentStore::table(std::string name) const
{
    return EnhancedTable(path_, std::move(name));
}

Status EnhancedDocumentStore::modify(const std::function<Status(StoreData&)>& fn) const
{
    if (!is_open())
        return store_failure(open_error_);
    return modify_file(path_, fn);
}

Status EnhancedDocumentStore::read(const std::function<void(const StoreData&)>& fn) const
{
    if (!is_open())
        return store_failure(open_error_);
    return read_file(path_, fn);
}

void EnhancedDocumentStore::clear_cache()
{
    StoreCache::instance().clear();
    DamageLog::instance().clear();
}

void EnhancedDocumentStore::set_journal_hook(JournalHook hook)
{
    g_journal_hook = hook;
}

void EnhancedDocumentStore::set_journal_fold_size(std::uint64_t bytes)
{
    g_fold_smallest = bytes;
}

Status EnhancedDocumentStore::modify_file(const std::filesystem::path& path,
                                               const std::function<Status(StoreData&)>& fn)
{
    return with_locked_file(path, [&](const std::string& key, const std::shared_ptr<StoreData>& data) {
        return modify_locked(path, key, data, fn);
    });
}

Status EnhancedDocumentStore::read_file(const std::filesystem::path& path,
                                             const std::function<void(const StoreData&)>& fn)
{
    return with_locked_file(path, [&](const std::string& key, const std::shared_ptr<StoreData>& data) {
        try {
            fn(*data);
        } catch (const StoreData::DamagedTable& ex) {
            // Checked with its file yet not built: the file is read again next time.
            if (const auto journaled = JournaledRegistry::instance().find(key))
                journaled->forget_locked(ex.what());
            else
                StoreCache::instance().drop(key);
            log_damaged("Store file does not parse, left as it is:", path, ex.what());
            return store_unreadable(ex.what());
        }
        return Status::success();
    });
}

// --- Write-behind -------------------------------------------------------------------

void EnhancedDocumentStore::WriteBehind::Impl::enqueue(const std::string& key,
                                                       const std::shared_ptr<JournaledFile>& file)
{
    std::lock_guard guard(mutex);
    files[key] = file;
    versions[key] = file->version;
    ++changes_queued[key];
    if (queued.insert(key).second)
        queue.push_back(key);
    changed.notify_all();
}

std::optional<std::deque<std::string>::iterator> EnhancedDocumentStore::WriteBehind::Impl::due()
{
    if (queue.empty())
        return std::nullopt;
    if (stopping || waiting > 0)
        return queue.begin();
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (changes_queued[*it] >= CHANGES_PER_APPEND || files[*it]->pending_size() >= BYTES_PER_APPEND)
            return it;
    return std::nullopt;
}

void EnhancedDocumentStore::WriteBehind::Impl::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        std::optional<std::deque<std::string>::iterator> next;
        changed.wait(lock, [&] { return (next = due()) || (stopping && queue.empty()); });
        if (!next)
            return;
        // Someone waits: every queued file goes out at once, side by side, so
        // a batch's files (month, history, totals) cost about one flush's time.
        std::vector<std::pair<std::string, std::shared_ptr<JournaledFile>>> batch;
        if (stopping || waiting > 0) {
            for (std::string& key : queue) {
                batch.emplace_back(key, files[key]);
                changes_queued[key] = 0;
            }
            queue.clear();
            queued.clear();
        } else {
            std::string key = std::move(**next);
            queue.erase(*next);
            queued.erase(key);
            changes_queued[key] = 0;
            batch.emplace_back(key, files[key]);
        }
        lock.unlock();
        write_all(batch);
        lock.lock();
        changed.notify_all();
    }
}

void EnhancedDocumentStore::WriteBehind::Impl::write_all(
    const std::vector<std::pair<std::string, std::shared_ptr<JournaledFile>>>& batch)
{
    if (images.size() < batch.size())
        images.resize(batch.size());
    while (helpers.size() + 1 < batch.size())
        helpers.push_back(std::make_unique<TaskQueue>(1, "store journal appends"));
    // A helper without a thread runs its file in push, one after another.
    auto write = [this, &batch](std::size_t i) { write_newest(batch[i].first, *batch[i].second, images[i]); };
    for (std::size_t i = 1; i < batch.size(); ++i)
        if (!helpers[i - 1]->push([&write, i] { write(i); }))
            write(i);
    write_newest(batch[0].first, *batch[0].second, images[0]);
    for (std::size_t i = 1; i < batch.size(); ++i)
        helpers[i - 1]->wait_idle();
}

void EnhancedDocumentStore::WriteBehind::Impl::write_newest(const std::string& key, JournaledFile& file,
                                                            AtomicFile::Image& image)
{
    Status appended;
    bool fold = false;
    {
        // The file's lock is free: the next changes go on while these are appended.
        std::lock_guard write(file.write_mutex);
        appended = file.append_pending_locked();
        fold = appended && file.wants_fold();
    }
    if (!appended) {
        qCCritical(lcDocumentStore) << "Cannot write store file" << PathUtils::to_qstring(file.path.filename()) << ":"
                                    << QString::fromStdString(appended.message());
        file.forget(key, appended.message());
        return;
    }
    // The records are durable in the journal already: a fold that fails
    // leaves them there, to be folded later.
    if (fold)
        (void)file.fold(key, &image);
}

bool EnhancedDocumentStore::WriteBehind::Impl::settled(const Mark& mark, std::optional<std::string>& lost) const
{
    for (const auto& [key, version] : mark) {
        const auto it = files.find(key);
        if (it == files.end())
            continue;
        if (auto error = it->second->lost_at(version)) {
            lost = std::move(error);
            return true;
        }
        if (it->second->durable < version)
            return false;
    }
    return true;
}

EnhancedDocumentStore::WriteBehind::WriteBehind() : impl_(std::make_unique<Impl>())
{
    try {
        // Not a registry worker: the write-behind's own writer, stopped and joined by its destructor.
        impl_->writer = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the changes are written as they are made.
    }
}

EnhancedDocumentStore::WriteBehind::~WriteBehind()
{
    {
        std::lock_guard guard(impl_->mutex);
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    if (impl_->writer.joinable())
        impl_->writer.join();
    if (impl_->folder)
        impl_->folder->finish();
    // Each journal is folded into its file, which goes back to the ordinary
    // cache; a file whose fold failed keeps its journal for the next reader.
    for (const auto& [key, file] : impl_->files) {
        const Status folded = file->fold(key, nullptr);
        std::lock_guard guard(FileLockRegistry::mutex_for(key));
        JournaledRegistry::instance().remove(key, file);
        std::lock_guard write(file->write_mutex);
        if (folded && file->data && file->journal_size == 0 && file->durable == file->version)
            if (const auto stamp = FileStamp::of_path(file->path))
                StoreCache::instance().put(key, *stamp, file->data);
    }
}

std::uint64_t EnhancedDocumentStore::WriteBehind::fold_held_files(const std::vector<std::filesystem::path>& going_on)
{
    std::vector<std::string> kept;
    for (const std::filesystem::path& path : going_on)
        kept.push_back(FileLockRegistry::canonical_key(path));
    std::vector<std::pair<std::string, std::shared_ptr<JournaledFile>>> held;
    {
        std::lock_guard guard(impl_->mutex);
        for (const auto& file : impl_->files)
            if (std::find(kept.begin(), kept.end(), file.first) == kept.end())
                held.push_back(file);
    }
    Impl* impl = impl_.get();
    const std::uint64_t ticket = ++impl->folds_asked;
    // While the caller goes on with some files it may read the others (a
    // year's totals are checked against every month of the year): they are
    // gathered into an image and written with their lock free. Otherwise
    // they are written straight from the data, the lock held, which spares
    // copying them.
    AtomicFile::Image* image = going_on.empty() ? nullptr : &impl->fold_image;
    auto fold = [impl, held = std::move(held), ticket, image] {
        for (std::size_t i = 0; i < held.size(); ++i)
            try {
                (void)held[i].second->fold(held[i].first, image, JournaledFile::Next::Seldom);
            } catch (const std::exception& ex) {
                qCCritical(lcDocumentStore) << "Cannot fold the journal of"
                                            << PathUtils::to_qstring(held[i].second->path.filename()) << ":"
                                            << ex.what();
            }
        std::lock_guard guard(impl->fold_mutex);
        impl->folds_done = ticket;
        impl->fold_done.notify_all();
    };
    if (!impl_->folder)
        impl_->folder = std::make_unique<TaskQueue>(2, "store folds");
    if (!impl_->folder->push(fold))
        fold();
    return ticket;
}

bool EnhancedDocumentStore::WriteBehind::folded(std::uint64_t ticket) const
{
    std::lock_guard guard(impl_->fold_mutex);
    return impl_->folds_done >= ticket;
}

void EnhancedDocumentStore::WriteBehind::wait_folded(std::uint64_t ticket) const
{
    std::unique_lock lock(impl_->fold_mutex);
    impl_->fold_done.wait(lock, [&] { return impl_->folds_done >= ticket; });
}

EnhancedDocumentStore::WriteBehind::Deferring::Deferring(WriteBehind& owner) : previous_(t_deferring)
{
    if (owner.impl_->writer.joinable())
        t_deferring = owner.impl_.get();
}

EnhancedDocumentStore::WriteBehind::Deferring::~Deferring()
{
    t_deferring = previous_;
}

EnhancedDocumentStore::WriteBehind::Mark EnhancedDocumentStore::WriteBehind::mark() const
{
    std::lock_guard guard(impl_->mutex);
    return Mark(impl_->versions.begin(), impl_->versions.end());
}

bool EnhancedDocumentStore::WriteBehind::reached(const Mark& mark) const
{
    std::lock_guard guard(impl_->mutex);
    std::optional<std::string> lost;
    return impl_->settled(mark, lost);
}

Status EnhancedDocumentStore::WriteBehind::wait(const Mark& mark, const std::function<void()>& meanwhile) const
{
    std::unique_lock lock(impl_->mutex);
    std::optional<std::string> lost;
    if (impl_->settled(mark, lost)) {
        lock.unlock();
        if (meanwhile)
            meanwhile();
        return lost ? store_failure(*lost) : Status::success();
    }
    // Counted as waiting from here: the writer sends the records out now.
    ++impl_->waiting;
    impl_->changed.notify_all();
    if (meanwhile) {
        lock.unlock();
        try {
            meanwhile();
        } catch (...) {
            // The count is the writer's cue: it must not outlive the wait.
            lock.lock();
            --impl_->waiting;
            throw;
        }
        lock.lock();
    }
    impl_->changed.wait(lock, [&] { return impl_->settled(mark, lost); });
    --impl_->waiting;
    return lost ? store_failure(*lost) : Status::success();
}

Status store_change_failed(const Status& cause)
{
    qCCritical(lcDocumentStore) << "Store change failed:" << cause.message().c_str();
    return store_failure(cause.message());
}

}  // namespace merovan
