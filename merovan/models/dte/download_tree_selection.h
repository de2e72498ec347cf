#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// The node selected in the import window's download tree: an account
// address, optionally with a four-digit year and then a two-digit month.
// Node ids join the parts with "_"; an address may itself hold "_", so only a
// trailing year and month are split off.
class DownloadTreeSelection {
public:
    // "address", "address_YYYY" or "address_YYYY_MM"; nothing for an empty address.
    static std::optional<DownloadTreeSelection> parse(std::string_view node_id);
    // The parts as the tree holds them; a month needs a year, both must be well formed.
    static std::optional<DownloadTreeSelection> from_parts(std::string address, std::string year = {},
                                                           std::string month = {});

    const std::string& address() const { return address_; }
    const std::string& year() const { return year_; }    // "" when the node is an account
    const std::string& month() const { return month_; }  // "" unless the node is a month

    // One to three texts: [address], [address, year] or [address, year, month].
    std::vector<std::string> parts() const;
    std::string node_id() const;

    friend bool operator==(const DownloadTreeSelection&, const DownloadTreeSelection&) = default;

private:
    DownloadTreeSelection() = default;
    std::string address_;
    std::string year_;
    std::string month_;
};

}  // namespace merovan
