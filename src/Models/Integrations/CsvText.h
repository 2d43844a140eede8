#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora::CsvText {

// The rows of a CSV text in one pass: quoted fields may hold commas, line breaks and doubled
// quotes; a final line break adds no row.
QList<QStringList> rows(const QString &text);

} // namespace velmora::CsvText
