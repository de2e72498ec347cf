#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "merovan/models/import/import_pending_file.h"
#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan {

// The store stage of an import: one batch at a time goes into the DTE store,
// and the stage returns only once the batch's changes are on the disk, so
// every row handed on is a durable DTE and a stop never leaves more than the
// batch in hand stored unreported. The several writes a batch makes to one
// file (its tables, its totals) reach the disk as one append to its journal.
// A synchronisation keeps one stage for all its months: each month's files
// are written whole in the background once the month is done, while the
// next one is read and stored.
class ImportStoreStage {
public:
    // Inserts the accepted files; their rows are filled and the PDFs of
    // those stored listed (in the list given, here or meanwhile).
    using InsertBatch = std::function<void(std::vector<ImportPendingFile>&, std::vector<ImportPdfCopy>&)>;

    // The batch's PDFs to copy; none when its changes did not reach the disk,
    // in which case its stored rows read as batch failures. meanwhile, if
    // given, runs once while the changes go to the disk (when the batch
    // has files): work that changes no store file, such as the batch's rows
    // and making the next batch ready.
    std::vector<ImportPdfCopy> store(std::vector<ImportPendingFile>& accepted, const InsertBatch& insert,
                                     const std::function<void()>& meanwhile = {});
    // The files changed so far, but those the job goes on changing, are
    // written whole in the background; the ticket tells when.
    std::uint64_t fold_soon(const std::vector<std::filesystem::path>& going_on = {})
    {
        return behind_.fold_held_files(going_on);
    }
    bool folded(std::uint64_t ticket) const { return behind_.folded(ticket); }

private:
    EnhancedDocumentStore::WriteBehind behind_;
};

}  // namespace merovan
