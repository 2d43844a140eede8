#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One tool past meetings or chats can be imported from, in the fixed catalogue, with the guidance
// the import shows for it.
struct HistoryImportSource
{
    enum class Kind {
        files, // exported files, folders or zips, read by the planner
        chats, // an AI assistant's chat export, bound for the chat archive
        apiKey, // the tool's service read with the user's own key
    };

    QString id {}; // lower case, words joined by "-"; the tool of what is imported from it
    QString name {}; // a qualifier after " (" tells two routes of one tool apart
    QString symbol {}; // the card's symbol image
    Kind kind = Kind::files;
    QString brings {}; // one sentence on what comes in
    QStringList steps {}; // how to export, or how to get the key
    std::optional<QString> limits {}; // what the export or plan leaves out
    QStringList extensions {}; // lower case, no dot; empty for key sources
    std::optional<QString> keyHelp {}; // where the key is found, for key sources only
    QString verified {}; // "yyyy-MM-dd": the guidance last checked against the tool's documentation

    bool operator==(const HistoryImportSource &) const = default;

    // The 21 sources in display order; built once, read from any thread.
    static const QList<HistoryImportSource> &all();
    // The first entry with exactly this id.
    static std::optional<HistoryImportSource> withID(const QString &id);
    // The tool's name for people: a trailing "-api" dropped, the catalogue name cut before its
    // first " ("; for an id not in the catalogue, the id capitalised word by word.
    static QString displayName(const QString &tool);
};

} // namespace velmora
