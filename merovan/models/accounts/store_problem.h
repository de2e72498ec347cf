#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/text_lookup.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/status.h"

namespace merovan {

struct ModelContext;

// What the account models answer when their store cannot serve them: a data
// folder that cannot be made, a store file that cannot be read or does not
// parse, a stored value that cannot be deciphered. Each is told as such (and
// names the folder, file or member), never as a wrong password or a missing
// record, so the user knows the data is there but unreadable.
class StoreProblem {
public:
    // The store file in the context's data folder, the folder made when it is
    // missing. When it cannot be made the store touches nothing on the disk
    // (nothing lands in the working folder) and `folder_error` says why.
    static EnhancedDocumentStore open(const ModelContext& context, std::string_view file_name,
                                      std::optional<std::string>& folder_error);

    // The text for a failure that is the store's own (no folder, an unreadable
    // file); nothing for other failures (a refusal inside the operation).
    static std::optional<std::string> message(const TextLookup& text, const EnhancedDocumentStore& store,
                                              const Status& status,
                                              const std::optional<std::string>& folder_error);
    // The same before any operation: the store is unusable from the start.
    static std::optional<std::string> unusable(const TextLookup& text, const EnhancedDocumentStore& store,
                                               const std::optional<std::string>& folder_error);

    static std::string unreadable(const TextLookup& text, const std::filesystem::path& file);
    // Logs the damaged member at ERROR (file and member) and gives the text.
    static std::string damaged(const TextLookup& text, const std::filesystem::path& file, std::string_view member);
    // The same text, for a member whose damage was logged already.
    static std::string damaged_text(const TextLookup& text, const std::filesystem::path& file,
                                    std::string_view member);
    // A stored record (or member) that is not of its form, a plain text where
    // an object belongs: logged at ERROR with file and record, and the text.
    static std::string malformed(const TextLookup& text, const std::filesystem::path& file, std::string_view record);
    static std::string no_folder(const TextLookup& text, const std::filesystem::path& folder);
};

}  // namespace merovan
