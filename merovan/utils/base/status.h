#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace merovan {

// The outcome of an operation of the store, a model or a controller: success,
// or a failure with a machine-readable code and a text for the log or the user.
// [[nodiscard]] so that the compiler reports every outcome left unread.
class [[nodiscard]] Status {
public:
    Status() = default;  // success

    // Success; it may say which kind (inserted or updated) and carry a text
    // for the user, for callers that tell successes apart. (No static ok():
    // `status.ok` would then compile, as an always-true function address.)
    static Status success(std::string code = {}, std::string message = {})
    {
        Status s;
        s.code_ = std::move(code);
        s.message_ = std::move(message);
        return s;
    }
    static Status failure(std::string code, std::string message = {})
    {
        Status s;
        s.failed_ = true;
        s.code_ = std::move(code);
        s.message_ = std::move(message);
        return s;
    }

    bool is_ok() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

    // For the rare caller that knowingly drops an outcome (a best-effort
    // clean-up): says so at the call.
    void ignore() const {}

private:
    bool failed_ = false;
    std::string code_;
    std::string message_;
};

// A value, or the Status of why there is none.
template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, Status>, "Result<Status> makes no sense");

public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}           // NOLINT: implicit by design
    Result(Status failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

    static Result failure(std::string code, std::string message = {})
    {
        return Result(Status::failure(std::move(code), std::move(message)));
    }

    bool is_ok() const { return state_.index() == 0; }
    explicit operator bool() const { return is_ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T value_or(T fallback) const& { return is_ok() ? std::get<0>(state_) : std::move(fallback); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Success for a value; the failure otherwise.
    Status status() const { return is_ok() ? Status::success() : std::get<1>(state_); }
    const std::string& code() const { return is_ok() ? empty() : std::get<1>(state_).code(); }
    const std::string& message() const { return is_ok() ? empty() : std::get<1>(state_).message(); }

private:
    static const std::string& empty()
    {
        static const std::string text;
        return text;
    }
    std::variant<T, Status> state_;
};

}  // namespace merovan
