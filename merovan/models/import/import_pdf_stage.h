#pragma once

#include <mutex>
#include <vector>

#include "merovan/models/crypto/security_model.h"
#include "merovan/models/import/import_pending_file.h"
#include "merovan/utils/base/task_queue.h"

namespace merovan {

// The PDF stage of an import: each durable batch's PDFs are enciphered into
// the store and made durable together on a worker, in batch order, while the
// job goes on. Batches that wait while the worker is busy (a slow flush) go
// out together as one group with one flush; the job waits only when several
// batches are already waiting.
class ImportPdfStage {
public:
    explicit ImportPdfStage(const SecurityModel& security);
    ~ImportPdfStage();
    ImportPdfStage(const ImportPdfStage&) = delete;
    ImportPdfStage& operator=(const ImportPdfStage&) = delete;

    void push(std::vector<ImportPdfCopy> copies);
    // Every batch pushed so far is stored.
    void finish();

    // Copies one batch's PDFs and makes them durable together.
    static void store(const SecurityModel& security, const std::vector<ImportPdfCopy>& copies);

private:
    // Stores every copy waiting, as one group.
    void drain();

    const SecurityModel& security_;
    std::mutex mutex_;
    std::vector<ImportPdfCopy> waiting_;
    TaskQueue queue_;
};

}  // namespace merovan
