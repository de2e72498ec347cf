#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace merovan {

// One outcome of an individual request to the classification service, kept
// for one grouped log line instead of a line per request.
struct ServiceStatusEvent {
    std::string status_code;  // the HTTP status, or "timeout", "connection_error", "unexpected_error",
                              // "invalid_annex", "missing_endpoint"
    std::string detail;
    std::string source;  // "individual_private", "individual_public" or "individual_post"

    friend bool operator==(const ServiceStatusEvent&, const ServiceStatusEvent&) = default;
};

// The events of one pooled batch: the pool's workers append at once.
class ServiceStatusEventList {
public:
    void append(ServiceStatusEvent event);
    std::vector<ServiceStatusEvent> snapshot() const;

    // The groups of equal (source, status, detail), ordered by that triple as
    // texts: "2x[individual_private status=404, detail=not found]; 1x[...]".
    // Empty when there are no events.
    static std::string grouped_text(const std::vector<ServiceStatusEvent>& events);

private:
    mutable std::mutex mutex_;
    std::vector<ServiceStatusEvent> events_;
};

}  // namespace merovan
