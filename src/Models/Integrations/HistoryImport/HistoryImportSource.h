#pragma once

#include <QList>
#include <QString>

namespace velmora {

// One tool past meetings or chats can be imported from, in the fixed catalogue. For now the
// entries carry what the saved-call list reads: the id recorded as an imported call's tool, and
// the display name.
struct HistoryImportSource
{
    QString id {}; // lower case, words joined by "-"; the tool of what is imported from it
    QString name {}; // a qualifier after " (" tells two routes of one tool apart

    bool operator==(const HistoryImportSource &) const = default;

    // The 21 sources in display order.
    static const QList<HistoryImportSource> &all();
    // The tool's name for people: a trailing "-api" dropped, the catalogue name cut before its
    // first " ("; for an id not in the catalogue, the id capitalised word by word.
    static QString displayName(const QString &tool);
};

} // namespace velmora
