// The history import's walk over any bytes dropped as a zip: it stays within the run's caps,
// explains every file it leaves out, and reads what it collected into a plan without failing.
#include "FuzzSupport.h"

#include "Integrations/HistoryImport/HistoryImportPlanner.h"

#include <QFile>
#include <QTemporaryDir>

using namespace velmora;
using namespace Qt::StringLiterals;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(u"dropped.zip"_s);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzz::fail("the fixture file could not be written");
        file.write(fuzz::bytesOf(data, size));
    }
    const HistoryImportPlanner::Limits limits { 50, 1 << 20 };
    HistoryImportPlanner::Collection collected = HistoryImportPlanner::collect({ path }, limits);
    // The bytes handed out, not the counter: a directory may promise less than its members give.
    qint64 delivered = 0;
    for (const HistoryImportPlanner::Document &document : collected.documents)
        delivered += document.data.size();
    fuzz::require(delivered <= limits.maxBytes, "more text delivered than the run allows");
    fuzz::require(collected.budget.byteCount <= limits.maxBytes, "more text counted than the run allows");
    fuzz::require(delivered <= collected.budget.byteCount, "text delivered that was never counted");
    fuzz::require(collected.documents.size() <= limits.maxFiles, "more files than the run allows");
    for (const HistoryImportPlanner::SkippedFile &skipped : collected.skipped)
        fuzz::require(!skipped.reason.isEmpty(), "a file left out without a reason");
    const qsizetype documents = collected.documents.size();
    const HistoryImportPlanner::Plan plan
        = HistoryImportPlanner::read(std::move(collected), *HistoryImportSource::withID(u"file"_s), {});
    fuzz::require(plan.scannedFileCount == documents, "a document count that is not what was collected");
    return 0;
}
