#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merovan {

// The configuration of the maker's tax-classification service as the service
// configuration library hands it out. The headers carry the API key: never
// log them.
struct TaxesApiConfig {
    using Entries = std::vector<std::pair<std::string, std::string>>;

    std::string base_url;  // the backend address of the mode + "/desktop/isr"
    int timeout = 15;      // seconds per call
    Entries headers;       // in the order they are sent
    Entries endpoints;     // classification, classifications_batch, classification_public, classifications_public_batch

    static std::optional<std::string> find(const Entries& entries, std::string_view key)
    {
        for (const auto& [name, value] : entries)
            if (name == key)
                return value;
        return std::nullopt;
    }
    std::optional<std::string> endpoint(std::string_view key) const { return find(endpoints, key); }
    std::optional<std::string> header(std::string_view name) const { return find(headers, name); }

    friend bool operator==(const TaxesApiConfig&, const TaxesApiConfig&) = default;
};

}  // namespace merovan
