#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/utils/base/status.h"
#include "merovan/utils/store/enhanced_table.h"
#include "merovan/utils/store/store_data.h"

namespace merovan {

// Codes of the store's outcomes (Status::code()).
// A successful change that left the data as it was: nothing is written.
inline constexpr std::string_view STORE_UNCHANGED = "unchanged";
// The file itself could not be read or does not parse (not a refusal of the
// operation): callers say the store cannot be read, and which file.
inline constexpr std::string_view STORE_UNREADABLE = "store_unreadable";
// Any other failure: a refused change, a write that did not reach the disk.
inline constexpr std::string_view STORE_FAILED = "store_failed";

inline Status store_unchanged() { return Status::success(std::string(STORE_UNCHANGED)); }
inline Status store_failure(std::string reason) { return Status::failure(std::string(STORE_FAILED), std::move(reason)); }
inline Status store_unreadable(std::string reason)
{
    return Status::failure(std::string(STORE_UNREADABLE), std::move(reason));
}
// A success that must reach the disk.
inline bool store_changed(const Status& status) { return status.is_ok() && status.code() != STORE_UNCHANGED; }
inline bool is_store_unreadable(const Status& status) { return !status.is_ok() && status.code() == STORE_UNREADABLE; }
// For a change function whose own work failed (a value that could not be
// enciphered): logged as a change that failed inside the store, and the
// store's failure with that reason.
Status store_change_failed(const Status& cause);

// A JSON document-store file: named tables of documents keyed by whole-number
// ids. Every operation works on the current content of the file under a
// process-wide lock for that file; every change replaces the file atomically,
// or, for a writer that defers (WriteBehind), goes to the file's journal
// (StoreJournal) until the file is written whole again. A journal left behind
// by a writer that ended before it was folded (a crash) is folded into its
// file by the next operation on it, so every reader sees the file with it.
// A parsed file is kept in memory while its identity, size and modification
// time are unchanged, so a batch costs the bytes it writes, and a change made
// by anyone else is still seen at the next operation. A file that does not
// parse makes the operation fail and is left as it is; each damage is logged
// at ERROR once, with the file, however many operations meet it.
class EnhancedDocumentStore {
public:
    // Creates the file, empty, when it does not exist (its folder must exist).
    explicit EnhancedDocumentStore(std::filesystem::path path);
    // A store that touches nothing on the disk and fails every operation with
    // the reason (its folder could not be made): nothing may be written in
    // its place elsewhere.
    struct Unavailable {};
    EnhancedDocumentStore(std::filesystem::path path, Unavailable, std::string reason);

    const std::filesystem::path& path() const { return path_; }
    // False when the file could not be created; every operation then fails.
    bool is_open() const { return open_error_.empty(); }
    const std::string& open_error() const { return open_error_; }

    EnhancedTable table(std::string name = "_default") const;

    // One read-modify-write of the whole file: fn changes the data; when it
    // returns a failure nothing is written (and a failure leaves the file as
    // it was); store_unchanged() skips the write.
    Status modify(const std::function<Status(StoreData&)>& fn) const;
    // Reads the current content; the data may only be used inside fn.
    Status read(const std::function<void(const StoreData&)>& fn) const;

    void close() {}

    // Changes made on a thread inside deferring() reach the disk from this
    // object's own writer as records appended to each file's journal (one
    // write and one flush for all the records waiting), so a change costs the
    // bytes it changed, not a rewrite of the file, and the caller goes on
    // while the disk works. A journal that grows as large as its file is
    // folded into it on the way. Everyone in this process sees a change at
    // once; mark() and wait() tell when the changes made so far are durable.
    // A change made the ordinary way to a file held here goes to its journal
    // at once. A failed write forgets that file's changes not yet on the
    // disk. The destructor waits for every write and folds every journal
    // into its file.
    class WriteBehind {
    public:
        struct Impl;
        WriteBehind();
        ~WriteBehind();
        WriteBehind(const WriteBehind&) = delete;
        WriteBehind& operator=(const WriteBehind&) = delete;

        class Deferring {
        public:
            explicit Deferring(WriteBehind& owner);
            ~Deferring();
            Deferring(const Deferring&) = delete;
            Deferring& operator=(const Deferring&) = delete;

        private:
            Impl* previous_;
        };
        Deferring deferring() { return Deferring(*this); }

        // The changes made so far, file by file.
        using Mark = std::vector<std::pair<std::string, std::uint64_t>>;
        Mark mark() const;
        // Whether wait() would return at once.
        bool reached(const Mark& mark) const;
        // Blocks until every change of the mark is on the disk, or one of
        // them is lost; the failure names the write that lost it. The
        // changes go out at once, and meanwhile (if given) runs while they
        // do, once, on the calling thread; it must not change a store file.
        Status wait(const Mark& mark, const std::function<void()>& meanwhile = {}) const;

        // Folds the journal of every file held here into its file on a
        // worker of its own, while the caller goes on: a part of a long job
        // (a month of a synchronisation) is written whole as soon as it is
        // done, not when the whole job ends. The files stay held; a later
        // change begins a new journal over the folded file. The records are
        // durable already, so a fold that fails leaves them in the journal.
        // The ticket tells when the folds asked for so far are done. The
        // files the caller goes on changing (a year's totals while its next
        // month is stored) stay as they are: folding them now would hold up
        // the caller's next change for a file it soon changes again; the
        // others are then written without holding up the caller's reads.
        std::uint64_t fold_held_files(const std::vector<std::filesystem::path>& going_on = {});
        bool folded(std::uint64_t ticket) const;
        void wait_folded(std::uint64_t ticket) const;

    private:
        std::unique_ptr<Impl> impl_;
    };

    // Forgets every file kept in memory and every damage logged (tests, and
    // after external restores).
    static void clear_cache();

    // Test seam: called at the steps of a journal's life with the store
    // file's path (a crash test kills its process there).
    enum class JournalStep {
        Appending,  // half of an append's records written
        Appended,   // an append written whole, not flushed yet
        Folded,     // the file written whole from file and journal, the journal not removed yet
    };
    using JournalHook = void (*)(JournalStep step, const std::filesystem::path& store_file);
    static void set_journal_hook(JournalHook hook);
    // Test seam: the size a journal must reach before it is folded into its
    // file while its writer goes on (0: the program's own, 256 MiB).
    static void set_journal_fold_size(std::uint64_t bytes);

    // The same operations on any store file path (what tables use).
    static Status modify_file(const std::filesystem::path& path, const std::function<Status(StoreData&)>& fn);
    static Status read_file(const std::filesystem::path& path, const std::function<void(const StoreData&)>& fn);

private:
    std::filesystem::path path_;
    std::string open_error_;
};

}  // namespace merovan
