#include "merovan/utils/store/enhanced_document_store.h"

#include <QLoggingCategory>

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
#include "merovan/utils/store/file_lock_registry.h"
#include "merovan/utils/base/path_utils.h"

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
        qCCritical(lcDocumentStore) << "Cannot read store file" << PathUtils::to_qstring(path.filename()) << ":"
                                    << QString::fromStdString(error);
        return nullptr;
    }
    auto parsed = StoreData::parse_file(std::make_shared<const MappedFile>(std::move(*file)), path, &error);
    if (!parsed) {
        status = store_unreadable("the store file " + path.filename().string() + " is damaged: " + error);
        qCCritical(lcDocumentStore) << "Store file does not parse, left as it is:" << PathUtils::to_qstring(path)
                                    << QString::fromStdString(error);
        return nullptr;
    }
    return std::make_shared<StoreData>(std::move(*parsed));
}

// A file whose changes a WriteBehind carries to the disk. While it is
// registered its data is the file's content for the whole process, ahead of
// the disk by the changes not written yet.
struct BehindFile {
    std::filesystem::path path;
    const EnhancedDocumentStore::WriteBehind::Impl* owner = nullptr;
    std::shared_ptr<StoreData> data;        // file lock; nothing after its changes were lost
    std::uint64_t version = 0;              // file lock; one step per change
    std::mutex write_mutex;                 // orders this file's replacements; taken after the file lock
    std::atomic<std::uint64_t> durable{0};  // the newest version on the disk; set under write_mutex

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
    // Forgets the changes that are not on the disk (and the data itself when
    // it may be half changed), so the next operation reads the file again.
    // The file lock and write_mutex are held.
    void drop_pending_locked(const std::string& error, bool data_damaged)
    {
        const std::uint64_t on_disk = durable.load();
        if (on_disk < version) {
            std::lock_guard guard(lost_mutex);
            lost.emplace_back(on_disk, version);
            lost_error = error;
            data_damaged = true;
        }
        if (data_damaged)
            data.reset();
    }
    void drop_pending(const std::string& error, bool data_damaged)
    {
        std::lock_guard guard(write_mutex);
        drop_pending_locked(error, data_damaged);
    }
};

class BehindRegistry {
public:
    static BehindRegistry& instance()
    {
        static BehindRegistry registry;
        return registry;
    }
    std::shared_ptr<BehindFile> find(const std::string& key)
    {
        std::lock_guard guard(mutex_);
        auto it = files_.find(key);
        return it == files_.end() ? nullptr : it->second;
    }
    void add(const std::string& key, std::shared_ptr<BehindFile> file)
    {
        std::lock_guard guard(mutex_);
        files_[key] = std::move(file);
    }
    void remove(const std::string& key, const std::shared_ptr<BehindFile>& file)
    {
        std::lock_guard guard(mutex_);
        auto it = files_.find(key);
        if (it != files_.end() && it->second == file)
            files_.erase(it);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<BehindFile>> files_;
};

}  // namespace

struct EnhancedDocumentStore::WriteBehind::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // work arrived, or a write ended
    std::deque<std::string> queue;            // files with changes to write, each once
    std::set<std::string> queued;
    std::map<std::string, std::shared_ptr<BehindFile>> files;
    std::map<std::string, std::uint64_t> versions;  // the newest change made here, by file
    bool stopping = false;
    std::size_t waiting = 0;  // callers of wait() not answered yet
    std::vector<AtomicFile::Image> images;  // the writer's alone, one per file written at once

    // A file is rewritten once it holds several changes, or at once when
    // someone waits: each rewrite of a large file costs its whole size.
    static constexpr std::uint64_t CHANGES_PER_WRITE = 8;
    // The queued file to write next, if one is due; the mutex is held.
    std::optional<std::deque<std::string>::iterator> due();
    std::thread writer;

    // Called with the file's lock held.
    void enqueue(const std::string& key, const std::shared_ptr<BehindFile>& file);
    void run();
    void write_newest(const std::string& key, BehindFile& file, AtomicFile::Image& image);
    // Writes the files side by side, each with an image of its own.
    void write_all(const std::vector<std::pair<std::string, std::shared_ptr<BehindFile>>>& files);
    // The error that lost a change of the mark, when one did; whether every
    // change is settled otherwise.
    bool settled(const Mark& mark, std::optional<std::string>& lost) const;
};

namespace {

// The write-behind that the changes of this thread go to, if any.
thread_local EnhancedDocumentStore::WriteBehind::Impl* t_deferring = nullptr;

// Loads the current content; must be called with the file's lock held.
std::shared_ptr<StoreData> load_locked(const std::filesystem::path& path, const std::string& key, Status& status)
{
    if (const auto behind = BehindRegistry::instance().find(key)) {
        if (!behind->data)
            behind->data = FileStamp::of_path(path) ? read_parsed(path, status) : std::make_shared<StoreData>();
        return behind->data;
    }
    const auto stamp = FileStamp::of_path(path);
    if (!stamp)  // a missing file is a store without tables; the next write recreates it
        return std::make_shared<StoreData>();
    if (auto cached = StoreCache::instance().get(key, *stamp))
        return cached;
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
    std::shared_ptr<BehindFile> behind = BehindRegistry::instance().find(key);
    // Work on the cached object in place; on any failure it is dropped, so the
    // next operation reads the file again.
    auto forget = [&](const std::string& error) {
        if (behind)
            behind->drop_pending(error, true);
        else
            StoreCache::instance().drop(key);
    };
    StoreData& data = *shared;
    Status result;
    try {
        // The whole file is written again: every table is built first, so a
        // table that does not build fails the change before anything moves.
        data.load_all_tables();
        result = fn(data);
    } catch (const std::exception& ex) {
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

    if (t_deferring && (!behind || behind->owner == t_deferring)) {
        if (!behind) {
            behind = std::make_shared<BehindFile>();
            behind->path = path;
            behind->owner = t_deferring;
            BehindRegistry::instance().add(key, behind);
            StoreCache::instance().drop(key);
        }
        behind->data = shared;
        ++behind->version;
        t_deferring->enqueue(key, behind);
        return Status::success();
    }

    std::string error;
    // The kept texts of the documents go to the system as they are: a batch
    // costs the bytes of the file, not a copy of it.
    std::string glue;
    const auto pieces = data.serialize_pieces(glue);
    // A file a write-behind holds: everything it still has goes out with
    // this write, in turn with the writer's own.
    std::unique_lock<std::mutex> in_turn;
    if (behind) {
        ++behind->version;
        in_turn = std::unique_lock(behind->write_mutex);
    }
    if (!AtomicFile::write_pieces(path, pieces, &error)) {
        if (behind)
            behind->drop_pending_locked(error, false);
        else
            StoreCache::instance().drop(key);
        qCCritical(lcDocumentStore) << "Cannot write store file" << PathUtils::to_qstring(path.filename()) << ":"
                                    << QString::fromStdString(error);
        return store_failure(error);
    }
    if (behind) {
        behind->durable = behind->version;
        return Status::success();
    }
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
            if (const auto behind = BehindRegistry::instance().find(key))
                behind->drop_pending(ex.what(), true);
            else
                StoreCache::instance().drop(key);
            qCCritical(lcDocumentStore) << "Store file does not parse, left as it is:" << PathUtils::to_qstring(path)
                                        << ex.what();
            return store_unreadable(ex.what());
        }
        return Status::success();
    });
}

// --- Write-behind -------------------------------------------------------------------

void EnhancedDocumentStore::WriteBehind::Impl::enqueue(const std::string& key, const std::shared_ptr<BehindFile>& file)
{
    std::lock_guard guard(mutex);
    files[key] = file;
    versions[key] = file->version;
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
        if (versions[*it] >= files[*it]->durable + CHANGES_PER_WRITE)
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
        // a batch's files (month, history, totals) cost about one write's time.
        std::vector<std::pair<std::string, std::shared_ptr<BehindFile>>> batch;
        if (stopping || waiting > 0) {
            for (std::string& key : queue)
                batch.emplace_back(key, files[key]);
            queue.clear();
            queued.clear();
        } else {
            std::string key = std::move(**next);
            queue.erase(*next);
            queued.erase(key);
            batch.emplace_back(key, files[key]);
        }
        lock.unlock();
        write_all(batch);
        lock.lock();
        changed.notify_all();
    }
}

void EnhancedDocumentStore::WriteBehind::Impl::write_all(
    const std::vector<std::pair<std::string, std::shared_ptr<BehindFile>>>& batch)
{
    if (images.size() < batch.size())
        images.resize(batch.size());
    std::vector<std::thread> helpers;
    std::size_t next = 1;
    try {
        for (; next < batch.size(); ++next)
            helpers.emplace_back([this, &batch, i = next] { write_newest(batch[i].first, *batch[i].second, images[i]); });
    } catch (const std::system_error&) {
        // No helper to be had: the rest is written here, one after another.
    }
    write_newest(batch[0].first, *batch[0].second, images[0]);
    for (std::size_t i = next; i < batch.size(); ++i)
        write_newest(batch[i].first, *batch[i].second, images[i]);
    for (std::thread& helper : helpers)
        helper.join();
}

void EnhancedDocumentStore::WriteBehind::Impl::write_newest(const std::string& key, BehindFile& file,
                                                            AtomicFile::Image& image)
{
    std::uint64_t version = 0;
    std::string error;
    {
        std::lock_guard guard(FileLockRegistry::mutex_for(key));
        if (!file.data || file.version <= file.durable)
            return;
        version = file.version;
        try {
            std::string glue;
            image.gather(file.data->serialize_pieces(glue));
        } catch (const std::exception& ex) {
            file.drop_pending(ex.what(), false);
            qCCritical(lcDocumentStore) << "Cannot gather store file" << PathUtils::to_qstring(file.path.filename())
                                        << ":" << ex.what();
            return;
        }
    }
    {
        // The file's lock is free: the next changes go on while this one is written.
        std::lock_guard write(file.write_mutex);
        if (file.durable >= version)
            return;
        if (AtomicFile::write_image(file.path, image, &error)) {
            file.durable = version;
            return;
        }
    }
    qCCritical(lcDocumentStore) << "Cannot write store file" << PathUtils::to_qstring(file.path.filename()) << ":"
                                << QString::fromStdString(error);
    std::lock_guard guard(FileLockRegistry::mutex_for(key));
    file.drop_pending(error, false);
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
    // Durable files go back to the ordinary cache; the others are read again.
    for (const auto& [key, file] : impl_->files) {
        std::lock_guard guard(FileLockRegistry::mutex_for(key));
        BehindRegistry::instance().remove(key, file);
        if (file->data && file->durable == file->version)
            if (const auto stamp = FileStamp::of_path(file->path))
                StoreCache::instance().put(key, *stamp, file->data);
    }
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

Status EnhancedDocumentStore::WriteBehind::wait(const Mark& mark) const
{
    std::unique_lock lock(impl_->mutex);
    std::optional<std::string> lost;
    if (!impl_->settled(mark, lost)) {
        ++impl_->waiting;
        impl_->changed.notify_all();
        impl_->changed.wait(lock, [&] { return impl_->settled(mark, lost); });
        --impl_->waiting;
    }
    return lost ? store_failure(*lost) : Status::success();
}

}  // namespace merovan
