#include "merovan/models/import/import_store_stage.h"

#include <QLoggingCategory>
#include <QString>

#include <utility>

#include "merovan/models/dte/dte_result_code.h"

namespace merovan {

namespace {
Q_LOGGING_CATEGORY(lc, "import_store_stage")
}  // namespace

std::vector<ImportPdfCopy> ImportStoreStage::store(std::vector<ImportPendingFile>& accepted, const InsertBatch& insert,
                                                   const std::function<void()>& meanwhile)
{
    std::vector<ImportPdfCopy> pdf_copies;
    if (accepted.empty())
        return pdf_copies;
    {
        const auto deferring = behind_.deferring();
        insert(accepted, pdf_copies);
    }
    const Status durable = behind_.wait(behind_.mark(), meanwhile);
    if (durable)
        return pdf_copies;
    const std::string message = "Batch operation failed: " + durable.message();
    qCWarning(lc) << "A batch's changes did not reach the disk:" << QString::fromStdString(durable.message());
    for (ImportPendingFile& file : accepted)
        if (file.row.status == DteResultCode::SUCCESS) {
            file.row.status = DteResultCode::ERROR_BATCH_INSERT;
            file.row.message = message;
        }
    return {};
}

}  // namespace merovan
