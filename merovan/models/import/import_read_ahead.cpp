#include "merovan/models/import/import_read_ahead.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "merovan/utils/base/path_utils.h"

namespace merovan {

ImportReadAhead::ImportReadAhead(std::vector<std::filesystem::path> paths, std::size_t batch_size,
                                 std::size_t start_index, ReadFile read)
    : paths_(std::move(paths)),
      batch_size_(std::max<std::size_t>(batch_size, 1)),
      start_index_(start_index),
      read_(std::move(read)),
      queue_(AHEAD, "import read-ahead", TaskQueue::Priority::Background)
{
    start();
}

ImportReadAhead::~ImportReadAhead()
{
    stopped_ = true;
    queue_.cancel();
}

void ImportReadAhead::start()
{
    while (pending_.size() < AHEAD && next_begin_ < paths_.size()) {
        const std::size_t begin = next_begin_;
        const std::size_t end = std::min(paths_.size(), begin + batch_size_);
        auto promise = std::make_shared<std::promise<Batch>>();
        std::future<Batch> read = promise->get_future();
        const bool queued = queue_.push([this, promise, begin, end] {
            try {
                promise->set_value(read_batch(begin, end));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (!queued) {
            // No worker: this batch and those after it are never read.
            next_begin_ = paths_.size();
            return;
        }
        next_begin_ = end;
        pending_.push_back(std::move(read));
    }
}

ImportReadAhead::Batch ImportReadAhead::read_batch(std::size_t begin, std::size_t end)
{
    Batch batch;
    for (std::size_t i = begin; i < end && !stopped_; ++i) {
        ImportPendingFile file;
        file.index = start_index_ + i + 1;
        file.path = std::move(paths_[i]);
        file.row.file_path = PathUtils::to_utf8(file.path);
        (read_(file) ? batch.accepted : batch.refused).push_back(std::move(file));
    }
    return batch;
}

std::optional<ImportReadAhead::Batch> ImportReadAhead::next()
{
    if (pending_.empty())
        return std::nullopt;
    std::future<Batch> read = std::move(pending_.front());
    pending_.pop_front();
    start();
    return read.get();
}

}  // namespace merovan
