#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

class OfficeImportError;

// Which Office extensions are read, which are refused with advice on converting them, and the
// human name of each format. Extensions are compared lower-cased, without the dot.
namespace OfficeFormats {

// xlsx, xlsm, pptx, pptm.
const QSet<QString> &readableExtensions();
// xls, ppt, numbers, pages, key: refused with conversion advice.
const QSet<QString> &guidedExtensions();
// xls, ppt: a legacy name that may sit on a modern package, which is then read after all.
const QSet<QString> &mislabelCandidates();

// The text after the last dot of the path's last component, lower-cased; empty for a name
// without one or a hidden name such as ".profile".
QString pathExtension(const QString &path);

// "Excel workbook", "PowerPoint 97–2003 deck (.ppt)", ...; any other extension upper-cased
// followed by " file" ("CSV file").
QString label(const QString &extension);
// The needsConversion error of a refused format, or none.
std::optional<OfficeImportError> guidance(const QString &extension);

} // namespace OfficeFormats

} // namespace velmora
