#pragma once

#include <QByteArray>

namespace velmora::test {

// Office packages that cost far more to read than their size: a sheet or slide list naming one
// part over and over, and parts that inflate from a few kilobytes into megabytes of markup. Each
// has a plain twin of the same entry count whose entries name parts of their own.
namespace HostileOffice {

// About `bytes` of worksheet rows, each one short inline-string cell.
QByteArray worksheetRows(qint64 bytes);

// A workbook of `entries` visible sheets that all name one worksheet part of `sheetBytes`.
QByteArray repeatedSheetWorkbook(int entries, qint64 sheetBytes);
// `entries` sheets, each with a worksheet part of its own holding the same rows.
QByteArray distinctSheetWorkbook(int entries, qint64 sheetBytes);

// A deck of `entries` slide ids that all name one slide part of about `slideBytes`.
QByteArray repeatedSlideDeck(int entries, qint64 slideBytes);
// `entries` slides, each with a part of its own holding the same paragraphs.
QByteArray distinctSlideDeck(int entries, qint64 slideBytes);

} // namespace HostileOffice

} // namespace velmora::test
