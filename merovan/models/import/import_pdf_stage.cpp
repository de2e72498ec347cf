#include "merovan/models/import/import_pdf_stage.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/platform/side_by_side.h"

namespace merovan {

namespace {
Q_LOGGING_CATEGORY(lc, "import_pdf_stage")

constexpr std::size_t BATCHES_WAITING = 8;
constexpr std::size_t PDF_THREADS = 3;
constexpr std::size_t PDFS_PER_THREAD = 16;
}  // namespace

ImportPdfStage::ImportPdfStage(const SecurityModel& security)
    : security_(security), queue_(BATCHES_WAITING, "import PDF copies")
{
}

ImportPdfStage::~ImportPdfStage()
{
    finish();
}

void ImportPdfStage::push(std::vector<ImportPdfCopy> copies)
{
    if (copies.empty())
        return;
    {
        std::lock_guard guard(mutex_);
        waiting_.insert(waiting_.end(), std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
    }
    if (!queue_.push([this] { drain(); }))
        drain();
}

void ImportPdfStage::drain()
{
    std::vector<ImportPdfCopy> group;
    {
        std::lock_guard guard(mutex_);
        group.swap(waiting_);
    }
    if (!group.empty())
        store(security_, group);
}

void ImportPdfStage::finish()
{
    queue_.wait_idle();
}

void ImportPdfStage::store(const SecurityModel& security, const std::vector<ImportPdfCopy>& copies)
{
    try {
        // The batch's few category folders are made once, each PDF is linked
        // in whole under its name, and one flush makes them all durable.
        std::set<std::filesystem::path> folders;
        for (const ImportPdfCopy& copy : copies)
            if (folders.insert(copy.destination.parent_path()).second) {
                std::error_code ec;
                std::filesystem::create_directories(copy.destination.parent_path(), ec);
            }
        // The PDFs are read, enciphered and written side by side: most of
        // their cost is the system's making of each file.
        std::vector<char> stored(copies.size(), 0);
        SideBySide::run(copies.size(), PDF_THREADS, PDFS_PER_THREAD, [&](std::size_t i) {
            const ImportPdfCopy& copy = copies[i];
            try {
                stored[i] = JsonReaderDteModel::store_encrypted_pdf(security, copy.source_folder, copy.file_name,
                                                                    copy.destination, AtomicFile::Durability::Grouped);
            } catch (const std::exception& e) {
                qCWarning(lc) << "Error storing a PDF of a batch:" << e.what();
            }
        });
        std::vector<std::filesystem::path> written;
        for (std::size_t i = 0; i < copies.size(); ++i)
            if (stored[i])
                written.push_back(copies[i].destination);
        std::string error;
        if (!written.empty() && !AtomicFile::sync_written(written, &error))
            qCWarning(lc) << "Error making stored PDFs durable:" << QString::fromStdString(error);
    } catch (const std::exception& e) {
        qCWarning(lc) << "Error storing the PDFs of a batch:" << e.what();
    }
}

}  // namespace merovan
