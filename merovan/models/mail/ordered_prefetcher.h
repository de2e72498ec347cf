#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace merovan {

// Items 0..count-1 fetched ahead of their turn by a few worker threads, and
// taken in order by one consumer: at most `window` items past the one being
// taken are fetched or held at any time, so memory and requests stay bounded
// however long the list. A fetch that fails is rethrown when its item is
// taken, so the consumer reports it at its turn. Destruction (the consumer
// gives up) stops starting fetches, raises the cancelled flag of those under
// way and joins the workers.
//
//   OrderedPrefetcher<Answer> ahead(ids.size(), 4, 8, [&](std::size_t i, std::size_t worker, const auto& cancelled) {
//       return fetch(ids[i], clients[worker], cancelled);
//   });
//   for (std::size_t i = 0; i < ids.size(); ++i) use(ahead.take(i));
template <typename T>
class OrderedPrefetcher {
public:
    // fetch(index, worker, cancelled): runs on worker number `worker` (0 ..
    // workers-1); `cancelled` turns true once the consumer gave up.
    using Fetch = std::function<T(std::size_t index, std::size_t worker, const std::atomic<bool>& cancelled)>;

    OrderedPrefetcher(std::size_t count, std::size_t workers, std::size_t window, Fetch fetch)
        : count_(count), window_(std::max<std::size_t>(window, 1)), fetch_(std::move(fetch)), slots_(count)
    {
        const std::size_t threads = std::min({std::max<std::size_t>(workers, 1), window_, count_});
        try {
            // Not registry workers: fork-join within one mailbox's loop, cancelled and joined by the destructor.
            for (std::size_t w = 0; w < threads; ++w)
                threads_.emplace_back([this, w] { work(w); });
        } catch (const std::system_error&) {
            // No more threads: take() fetches what no worker does.
        }
    }
    ~OrderedPrefetcher()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            cancelled_flag_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    OrderedPrefetcher(const OrderedPrefetcher&) = delete;
    OrderedPrefetcher& operator=(const OrderedPrefetcher&) = delete;

    // The item, waiting for its fetch; indexes must be taken in increasing
    // order (skipping some is allowed). Rethrows what its fetch threw.
    T take(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        oldest_ = std::max(oldest_, index);
        changed_.notify_all();
        if (threads_.empty() && next_ <= index) {
            next_ = index + 1;
            lock.unlock();
            return fetch_(index, 0, cancelled_flag_);
        }
        if (next_ <= index)
            next_ = std::max(next_, oldest_);  // skipped items are never fetched
        changed_.wait(lock, [&] { return slots_[index].done; });
        Slot slot = std::move(slots_[index]);
        slots_[index] = Slot{};
        oldest_ = index + 1;
        changed_.notify_all();
        lock.unlock();
        if (slot.failure)
            std::rethrow_exception(slot.failure);
        return std::move(*slot.value);
    }

private:
    struct Slot {
        std::optional<T> value;
        std::exception_ptr failure;
        bool done = false;
    };

    void work(std::size_t worker)
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return cancelled_ || next_ >= count_ || next_ < oldest_ + window_; });
                if (cancelled_ || next_ >= count_)
                    return;
                next_ = std::max(next_, oldest_);
                index = next_++;
            }
            Slot slot;
            try {
                slot.value.emplace(fetch_(index, worker, cancelled_flag_));
            } catch (...) {
                slot.failure = std::current_exception();
            }
            slot.done = true;
            {
                std::lock_guard lock(mutex_);
                slots_[index] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    const std::size_t count_;
    const std::size_t window_;
    Fetch fetch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;    // the next item to fetch
    std::size_t oldest_ = 0;  // the item being taken, or the next to be
    bool cancelled_ = false;
    std::atomic<bool> cancelled_flag_{false};
    std::vector<std::thread> threads_;
};

}  // namespace merovan
