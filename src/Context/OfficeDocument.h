#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class ReadBudget;
class ZipArchive;
class ZipReadError;

// The Office Open XML readers: a package opened as a ZipArchive becomes budgeted prompt text.
// Their failures are OfficeImportError values carrying the format's label.
namespace OfficeDocument {

// Characters of all sections of one document together.
inline constexpr int characterBudget = 60'000;

// unit + " past the 60k-character context budget are NOT included. " + fix
QString budgetNotice(const QString &unit, const QString &fix);

// A workbook's visible sheets as tab-separated rows under a header naming what was left out.
// Throws OfficeImportError (damaged for an unreadable workbook part, noText when no row is
// written).
QString spreadsheet(const ZipArchive &archive, const QString &label);
// The same within a file's work budget (parts, inflated bytes, XML nodes), which also carries its
// cancellation. Throws OfficeImportError (tooMuchWork past the budget) or CancellationError.
QString spreadsheet(const ZipArchive &archive, const QString &label, ReadBudget &budget);

// A deck's slides in presentation order, one line per paragraph and each slide's speaker notes
// on one line after it. Throws OfficeImportError (noText when no slide yields a line).
QString presentation(const ZipArchive &archive, const QString &label);
QString presentation(const ZipArchive &archive, const QString &label, ReadBudget &budget);
// The member holding the slide's notes page, or none.
std::optional<QString> notesPath(const ZipArchive &archive, const QString &slidePath);
std::optional<QString> notesPath(const ZipArchive &archive, const QString &slidePath, ReadBudget &budget);
// The decimal number in a member name (ppt/slides/slide12.xml is 12); 0 when there is none.
qint64 slideNumber(const QString &name);

// Office files are refused above this size before anything is unpacked. A file is never read
// whole: its package is read in place, one part at a time.
inline constexpr qint64 fileByteLimit = 128LL * 1024 * 1024;

// The text of a workbook or deck file, or the refusal of a format that is not read (with advice
// on converting it). The extension names the format in messages and headers; the package's
// content picks the reader. Only regular files are read. Throws OfficeImportError.
// `cancelled`, asked between parts and every few milliseconds of work, stops the read with a
// CancellationError.
QString extractText(const QString &path, const std::function<bool()> &cancelled = {});
// The same for a file the caller has already opened (a folder scan that checked what it opened);
// `fileName` gives the extension. The descriptor stays open.
QString extractText(int descriptor, const QString &fileName, const std::function<bool()> &cancelled = {});
// The text of a workbook or deck in an open file, whatever its name, read in place: `label` names
// the format in messages and headers. The descriptor stays open. Throws OfficeImportError.
QString packageText(int descriptor, const QString &label, const std::function<bool()> &cancelled = {});
// The text of a workbook or deck held in memory. Throws OfficeImportError.
QString extractText(const QByteArray &bytes, const QString &label, const std::function<bool()> &cancelled = {});
// The words a message gives to a failed directory read.
QString describe(const ZipReadError &error);

} // namespace OfficeDocument

} // namespace velmora
