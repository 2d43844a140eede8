#pragma once

#include "Models/HistoryImport/HistoryImportCandidate.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The notes service's account export: one CSV row per note. Pure functions of decoded text; they
// never fail, a malformed file reads as fewer or emptier rows.
namespace GranolaCSVExport {

// One usable row of an export.
struct Row
{
    std::optional<QString> id {};
    QString title {};
    std::optional<QDateTime> createdAt {};
    QStringList attendees {};
    std::optional<QString> summary {};
    std::optional<QString> transcript {};

    bool operator==(const Row &) const = default;
};

// Whether the header row, read from the first 4000 characters, names a title and a transcript,
// summary or notes column.
bool looksLikeExport(const QString &text);
// The table: quoted cells may hold commas, doubled quotes and line breaks; rows without a
// non-empty cell are left out; cells are not trimmed.
QList<QStringList> parse(const QString &text);
// The data rows that have a title, a summary or a transcript, in file order.
QList<Row> rows(const QString &text);
// One meeting of the tool "granola" per usable row.
QList<HistoryImportCandidate> candidates(const QString &text, const QString &fileName);

} // namespace GranolaCSVExport

} // namespace velmora
