#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace merovan {

// The PDF files of the folders where an import looks for them, listed once
// per folder on first use. Folders match without regard to letter case (the
// folder walk hands them over lower-cased), and each PDF keeps its real name
// as listed, so it is opened on any file system.
class ImportPdfIndex {
public:
    explicit ImportPdfIndex(const std::vector<std::filesystem::path>& folders);

    bool has_folder(const std::filesystem::path& folder) const;
    // The PDF of that (lower-cased) name in the folder, when the index holds
    // the folder. real_folder is the folder as it exists on disk.
    std::optional<std::filesystem::path> find(const std::filesystem::path& real_folder, const std::string& lower_name);
    // Lower-cased name to the name as listed; empty for an unreadable folder.
    static std::unordered_map<std::string, QString> list_pdfs(const std::filesystem::path& folder);

private:
    struct Entry {
        std::filesystem::path given;
        std::filesystem::path real;
        std::unordered_map<std::string, QString> names;
        bool listed;
    };
    // The folder's key; the last one asked for is kept (a batch asks about
    // the same folder for each of its files).
    const std::string& key(const std::filesystem::path& folder) const;
    static std::string make_key(const std::filesystem::path& folder);
    std::unordered_map<std::string, Entry> entries_;
    mutable std::filesystem::path last_folder_;
    mutable std::string last_key_;
};

}  // namespace merovan
