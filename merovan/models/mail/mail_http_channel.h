#pragma once

#include <atomic>

namespace merovan {

class HttpClient;

// Where a request of a REST mail client goes: a connection (the client's own
// when null) and what ends a transfer early (a prefetch given up; null: nothing).
struct MailHttpChannel {
    HttpClient* http = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
};

}  // namespace merovan
