#pragma once

#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

namespace merovan {

// A pull stream written as a coroutine: the body runs only when the consumer
// asks for the next item, up to its next co_yield. An exception thrown in the
// body reaches the consumer at that call. Destroying the generator before the
// end destroys the suspended body, so its locals (files, connections, locks)
// are released there.
//
//   Generator<int> count(int n) { for (int i = 0; i < n; ++i) co_yield i; }
//   for (int v : count(3)) ...;             // or: while (auto v = g.next()) ...
template <typename T>
class Generator {
    static_assert(!std::is_reference_v<T>, "Generator yields values");

public:
    struct promise_type {
        std::optional<T> current;
        std::exception_ptr exception;

        Generator get_return_object() { return Generator(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(T value)
        {
            current.emplace(std::move(value));
            return {};
        }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };

    using Handle = std::coroutine_handle<promise_type>;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = T;

        iterator() = default;
        explicit iterator(Generator* owner) : owner_(owner) {}
        T& operator*() const { return *owner_->handle_.promise().current; }
        T* operator->() const { return &*owner_->handle_.promise().current; }
        iterator& operator++()
        {
            owner_->advance();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t)
        {
            return !it.owner_ || it.owner_->finished();
        }

    private:
        Generator* owner_ = nullptr;
    };

    Generator() = default;
    Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Generator& operator=(Generator&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    ~Generator() { reset(); }

    // The next item, or nothing once the body has ended. Rethrows what the body threw.
    std::optional<T> next()
    {
        advance();
        if (finished())
            return std::nullopt;
        return std::move(handle_.promise().current);
    }

    // Range-for support; begin() runs the body up to its first item.
    iterator begin()
    {
        advance();
        return iterator(this);
    }
    std::default_sentinel_t end() const { return {}; }

    bool finished() const { return !handle_ || handle_.done(); }

private:
    explicit Generator(Handle handle) : handle_(handle) {}

    void advance()
    {
        if (finished())
            return;
        handle_.promise().current.reset();
        handle_.resume();
        if (handle_.done()) {
            if (auto e = std::exchange(handle_.promise().exception, nullptr))
                std::rethrow_exception(e);
        }
    }

    void reset()
    {
        if (handle_)
            handle_.destroy();
        handle_ = {};
    }

    Handle handle_;
};

}  // namespace merovan
