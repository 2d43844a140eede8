#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/SavedSession.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace velmora {

// One run of the meeting-history importer, kept so that it can be undone, even after a restart.
struct HistoryImportBatch
{
    QUuid id; // also names the file
    QString tool; // the import source's id
    QString ownerAccountID;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    QList<QUuid> createdSessionIDs; // in creation order
    // The calls a run that has not ended yet may write, each under the id it was given before the
    // first write: recorded before them, so that a crash leaves no call the undo does not know
    // of. Only a file that exists makes one of them a created call. Empty once the run has ended.
    QList<QUuid> pendingSessionIDs;
    QList<SavedSession> mergedSnapshots; // each merged call as it was before the run touched it
    QStringList chatEntryIDs;
    qint64 skippedCount = 0;
    qint64 failedCount = 0;
    std::optional<QDateTime> undoneAt;
    bool cancelled = false;
    // The `savedAt` each created or merged call had when the run left it, by call id: an undo
    // leaves alone a call that was saved again since. Absent in batches written without it.
    std::optional<QMap<QUuid, QDateTime>> postImportSavedAt;

    bool operator==(const HistoryImportBatch &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static HistoryImportBatch fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
