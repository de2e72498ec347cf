/*
 * Reads and changes store files under a lock per file, with the parsed content cached for the
 * whole process. Both modify and read end in with_locked_file, which takes the lock, gets the data
 * from the cache or the disk and passes it to the caller's function. A cached entry counts only
 * while the stamp from stat still matches the file, so a file changed from elsewhere is parsed
 * again. A change is made on the shared object itself, then written out and stamped anew.
 */
#include "merovan/utils/enhanced_document_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "merovan/utils/atomic_file.h"
#include "merovan/utils/file_lock_registry.h"
#include "merovan/utils/path_utils.h"

Q_LOGGING_CATEGORY(lcDocumentStore, "enhanced_document_store")

namespace merovan {

namespace {

// Device and inode tell a replaced file from the old one even if size and time agree; size and
// modification time show a rewrite in place.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Seconds are widened before the multiplication, then joined with the nanoseconds: 5 s and 20
    // ns give 5000000020.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Parsed files kept in memory, least recently used first out. An entry is
// only touched while its file's lock is held.
class StoreCache {
public:
    static StoreCache& instance()
    {
        static StoreCache cache;
        return cache;
    }

    // A stamp that differs means the file has changed since it was parsed, so the entry is dropped
    // and the caller has to load again.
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
        // splice moves the node to the recently used end without invalidating iterators, so the
        // stored lru_pos stays right.
        lru_.splice(lru_.end(), lru_, it->second.lru_pos);
        return it->second.data;
    }

    // Replaces an entry of the same key. The old one goes first, so that its cost leaves bytes_
    // and its node leaves lru_.
    void put(const std::string& key, const FileStamp& stamp, std::shared_ptr<StoreData> data)
    {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end())
            drop_locked(it);
        // An estimate of the memory used, taken from the file size: a file of 1000000 bytes counts
        // as 2001024.
        const std::size_t cost = static_cast<std::size_t>(stamp.size > 0 ? stamp.size : 0) * 2 + 1024;
        lru_.push_back(key);
        entries_.emplace(key, Entry{stamp, std::move(data), cost, std::prev(lru_.end())});
        bytes_ += cost;
        // Evicts from the least recently used end. The newest entry stays even when it alone
        // exceeds the budget, hence the check for more than one.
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

    // Operations under way hold their own shared_ptr, so their data outlives the clearing.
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
    // Needs mutex_ held. The list node is erased before the map entry, because the entry holds the
    // iterator to it.
    void drop_locked(std::unordered_map<std::string, Entry>::iterator it)
    {
        bytes_ -= it->second.cost;
        lru_.erase(it->second.lru_pos);
        entries_.erase(it);
    }

    // Guards the containers below, not the StoreData they point to; that is covered by the lock of
    // the file.
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> lru_;
    // Sum of the cost of all entries; it must change together with entries_.
    std::size_t bytes_ = 0;
};

// Loads the current content; must be called with the file's lock held.
std::shared_ptr<StoreData> load_locked(const std::filesystem::path& path, const std::string& key, StoreStatus& status)
{
    // Taken before the read, so that a change during the read shows up in the second stat below.
    const auto stamp = stamp_of(path);
    if (!stamp)  // a missing file is a store without tables; the next write recreates it
        return std::make_shared<StoreData>();
    if (auto cached = StoreCache::instance().get(key, *stamp))
        return cached;
    std::string error;
    auto text = AtomicFile::read(path, &error);
    if (!text) {
        status = StoreStatus::failure(error);
        qCCritical(lcDocumentStore) << "Cannot read store file" << PathUtils::to_qstring(path.filename())
                                    << ":" << QString::fromStdString(error);
        return nullptr;
    }
    auto parsed = StoreData::parse(*text, &error);
    if (!parsed) {
        status = StoreStatus::failure("the store file " + path.filename().string() + " is damaged: " + error);
        qCCritical(lcDocumentStore) << "Store file does not parse, left as it is:"
                                    << PathUtils::to_qstring(path) << QString::fromStdString(error);
        return nullptr;
    }
    // The data is returned even if the file changed meanwhile; it is just not cached then.
    auto data = std::make_shared<StoreData>(std::move(*parsed));
    // Re-stat: the stamp must describe the bytes that were parsed.
    if (const auto after = stamp_of(path); after && *after == *stamp)
        StoreCache::instance().put(key, *stamp, data);
    return data;
}

// Applies fn to the loaded data and writes the result; the file's lock is held.
StoreStatus modify_locked(const std::filesystem::path& path, const std::string& key,
                          const std::shared_ptr<StoreData>& shared, const std::function<StoreStatus(StoreData&)>& fn)
{
    // Work on the cached object in place; on any failure it is dropped, so the
    // next operation reads the file again.
    StoreData& data = *shared;
    StoreStatus result;
    try {
        // fn may have changed part of the data before it fails, which is why both failure paths
        // drop the cached object.
        result = fn(data);
    } catch (const std::exception& ex) {
        StoreCache::instance().drop(key);
        qCCritical(lcDocumentStore) << "Store change failed:" << ex.what();
        return StoreStatus::failure(ex.what());
    }
    if (!result) {
        StoreCache::instance().drop(key);
        return result;
    }
    // Without a reported change nothing is written, and the cached object stays in use.
    if (!result.changed)
        return result;
    std::string error;
    // The kept texts of the documents go to the system as they are: a batch
    // costs the bytes of the file, not a copy of it.
    std::string glue;
    const auto pieces = data.serialize_pieces(glue);
    if (!AtomicFile::write_pieces(path, pieces, &error)) {
        StoreCache::instance().drop(key);
        qCCritical(lcDocumentStore) << "Cannot write store file" << PathUtils::to_qstring(path.filename())
                                    << ":" << QString::fromStdString(error);
        return StoreStatus::failure(error);
    }
    // The write gave the file a new stamp. Storing the same object under it spares the next
    // operation a parse.
    if (const auto stamp = stamp_of(path))
        StoreCache::instance().put(key, *stamp, shared);
    else
        StoreCache::instance().drop(key);
    return StoreStatus::success();
}

// The lock is held until fn returns, so loading, changing and writing form one step for users of
// the same key. If loading fails, fn is not called and the status tells why.
template <typename Fn>
StoreStatus with_locked_file(const std::filesystem::path& path, Fn&& fn)
{
    const std::string key = FileLockRegistry::canonical_key(path);
    std::lock_guard lock(FileLockRegistry::mutex_for(key));
    StoreStatus status;
    auto data = load_locked(path, key, status);
    if (!data)
        return status;
    return fn(key, data);
}

}  // namespace

EnhancedDocumentStore::EnhancedDocumentStore(std::filesystem::path path) : path_(std::move(path))
{
    std::error_code ec;
    if (std::filesystem::exists(path_, ec))
        return;
    // O_EXCL leaves a file alone that appeared since the check above; EEXIST is then no error. The
    // new file is empty and open to its owner only.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        open_error_ = "cannot create " + path_.string() + ": " + std::strerror(errno);
        qCWarning(lcDocumentStore) << QString::fromStdString(open_error_);
    }
}

EnhancedTable EnhancedDocumentStore::table(std::string name) const
{
    return EnhancedTable(path_, std::move(name));
}

// When is_open() is false, the constructor's error text is returned and fn does not run.
StoreStatus EnhancedDocumentStore::modify(const std::function<StoreStatus(StoreData&)>& fn) const
{
    if (!is_open())
        return StoreStatus::failure(open_error_);
    return modify_file(path_, fn);
}

StoreStatus EnhancedDocumentStore::read(const std::function<void(const StoreData&)>& fn) const
{
    if (!is_open())
        return StoreStatus::failure(open_error_);
    return read_file(path_, fn);
}

void EnhancedDocumentStore::clear_cache()
{
    StoreCache::instance().clear();
}

StoreStatus EnhancedDocumentStore::modify_file(const std::filesystem::path& path,
                                               const std::function<StoreStatus(StoreData&)>& fn)
{
    return with_locked_file(path, [&](const std::string& key, const std::shared_ptr<StoreData>& data) {
        return modify_locked(path, key, data, fn);
    });
}

// The reference given to fn is covered by the lock only during the call, so fn has to copy what it
// wants to keep.
StoreStatus EnhancedDocumentStore::read_file(const std::filesystem::path& path,
                                             const std::function<void(const StoreData&)>& fn)
{
    return with_locked_file(path, [&](const std::string&, const std::shared_ptr<StoreData>& data) {
        fn(*data);
        return StoreStatus::success();
    });
}

}  // namespace merovan
