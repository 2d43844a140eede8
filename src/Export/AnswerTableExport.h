#pragma once

#include "Export/StoredZIPWriter.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QString>

namespace velmora::AnswerTableExport {

// Why a workbook could not be packaged; userMessage() is what the user reads.
class WorkbookError final : public Error
{
public:
    explicit WorkbookError(ZIPLimit limit);
    ZIPLimit limit() const { return m_limit; }
    QString userMessage() const override;

private:
    ZIPLimit m_limit;
};

// The workbook's ZIP headers (no flags, no date) and its WorkbookError.
extern const ZIPProfile zipProfile;

// CSV text of the table, header first, lines ended by CR LF. A cell holding a comma, a quote or a
// line break is quoted with inner quotes doubled; a cell that a spreadsheet would read as a
// formula (starting with =, +, -, @, a tab or a carriage return) gets a leading apostrophe.
QString csv(const GoogleFileExportTable &table);
// {"header": [...], "rows": [[...], ...]}, pretty-printed, keys sorted.
QByteArray json(const GoogleFileExportTable &table);
// A one-sheet workbook of the table, every cell an inline string, each part one element a line
// without indentation. Characters XML cannot carry are dropped. Throws WorkbookError when the
// package cannot be built.
QByteArray xlsx(const GoogleFileExportTable &table, const QString &sheetName);
// The name a spreadsheet application accepts for a sheet: no control characters nor any of
// : \ / ? * [ ], no apostrophe at either end, at most 31 characters; "Sheet1" when nothing is left.
QString sheetName(const QString &title);
// The title as a file name: path and reserved characters and control characters become spaces,
// runs of spaces collapse, no leading dot (a hidden file), at most 120 characters; "Brindove export"
// when nothing is left; then "." and `ext`.
QString suggestedFilename(const QString &title, const QString &ext);

} // namespace velmora::AnswerTableExport
