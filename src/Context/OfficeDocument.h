#pragma once

#include <QString>

namespace velmora {

class ZipArchive;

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

} // namespace OfficeDocument

} // namespace velmora
