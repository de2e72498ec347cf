#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace merovan::test {

// One member of a zip archive (an XLSX part), or nothing when absent.
std::optional<std::string> read_zip_entry(const std::filesystem::path& archive, const std::string& name);
std::vector<std::string> zip_entry_names(const std::filesystem::path& archive);

}  // namespace merovan::test
