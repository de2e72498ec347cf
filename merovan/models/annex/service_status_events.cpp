/*
 * Collects request outcomes from several threads under one mutex and turns a copy of them into a
 * single grouped log text: workers append, then a reader takes a snapshot and passes it to
 * grouped_text, which works on that copy without the lock.
 */
#include "merovan/models/annex/service_status_events.h"

#include <map>
#include <tuple>

namespace merovan {

void ServiceStatusEventList::append(ServiceStatusEvent event)
{
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<ServiceStatusEvent> ServiceStatusEventList::snapshot() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::string ServiceStatusEventList::grouped_text(const std::vector<ServiceStatusEvent>& events)
{
    // Equal triples share a counter: statuses 404, 404 and 500 with the same source and detail
    // give 2x and 1x.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> groups;
    for (const ServiceStatusEvent& e : events)
        ++groups[{e.source, e.status_code, e.detail}];
    std::string out;
    for (const auto& [key, count] : groups) {
        const auto& [source, status, detail] = key;
        if (!out.empty())
            out += "; ";
        out += std::to_string(count) + "x[" + (source.empty() ? std::string("unknown") : source) + " status=" + status;
        if (!detail.empty())
            out += ", detail=" + detail;
        out += "]";
    }
    return out;
}

}  // namespace merovan
