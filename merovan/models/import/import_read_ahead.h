#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "merovan/models/import/import_pending_file.h"
#include "merovan/utils/base/task_queue.h"

namespace merovan {

// The read-ahead stage of an import: reads, deciphers and checks the files
// of the next batches on a worker while the current batch is stored, so the
// job holds at most the batch it stores, the next one (made ready to store
// meanwhile) and the AHEAD after those. Dropping the
// stage stops the batch being read after the file in hand; the batches read
// ahead are never handed out.
class ImportReadAhead {
public:
    // Fills the file's row (and its DTE when accepted); true when accepted.
    using ReadFile = std::function<bool(ImportPendingFile&)>;
    struct Batch {
        std::vector<ImportPendingFile> refused;  // in file order
        std::vector<ImportPendingFile> accepted;
    };

    // The batches read while the one handed out is stored.
    static constexpr std::size_t AHEAD = 3;

    // Indexes count from start_index + 1 in the order of the paths.
    ImportReadAhead(std::vector<std::filesystem::path> paths, std::size_t batch_size, std::size_t start_index,
                    ReadFile read);
    ~ImportReadAhead();
    ImportReadAhead(const ImportReadAhead&) = delete;
    ImportReadAhead& operator=(const ImportReadAhead&) = delete;

    // The next batch, once read; the AHEAD after it are read meanwhile (the
    // reading fills the time the store waits for the disk). Nothing after
    // the last batch.
    std::optional<Batch> next();

private:
    // Queues the reading of the batches after those queued, up to AHEAD.
    void start();
    Batch read_batch(std::size_t begin, std::size_t end);

    std::vector<std::filesystem::path> paths_;
    const std::size_t batch_size_;
    const std::size_t start_index_;
    const ReadFile read_;
    std::size_t next_begin_ = 0;
    std::deque<std::future<Batch>> pending_;
    std::atomic<bool> stopped_{false};
    TaskQueue queue_;  // last: its worker is joined before the rest goes
};

}  // namespace merovan
