#pragma once

#include "Models/HistoryImport/HistoryImportCandidate.h"
#include "Models/Persistence/SavedSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace velmora {

// What importing a candidate does against the calls already saved.
struct HistoryImportDisposition
{
    struct MergesInto
    {
        QUuid existingID;
        QString title; // the saved call's display title
        bool operator==(const MergesInto &) const = default;
    };
    struct AlreadyImported
    {
        QUuid existingID;
        bool operator==(const AlreadyImported &) const = default;
    };
    struct New
    {
        bool operator==(const New &) const = default;
    };

    std::variant<MergesInto, AlreadyImported, New> value = New {};

    static HistoryImportDisposition mergesInto(QUuid existingID, QString title)
    {
        return { MergesInto { existingID, std::move(title) } };
    }
    static HistoryImportDisposition alreadyImported(QUuid existingID) { return { AlreadyImported { existingID } }; }
    static HistoryImportDisposition makeNew() { return { New {} }; }

    bool operator==(const HistoryImportDisposition &) const = default;
};

// Pure rules of one import: duplicates within a plan, each candidate's disposition, and the saved
// call a candidate becomes. May run on any thread.
namespace HistoryImportSessionBuilder {

// The list without duplicates, the first of two always kept: same tool and source id, or (without
// both ids) starts at most two hours apart with the same title key.
QList<HistoryImportCandidate> deduplicated(QList<HistoryImportCandidate> candidates);
// The whole saved call of an id, its lines included (a listing holds calls without them).
using CallLoader = std::function<std::optional<SavedSession>(const QUuid &id)>;
// Against the owner's saved calls, newest start first. A file met before (a call of the same tool
// and file name whose lines are the candidate's, read through `wholeCall`) is imported before,
// dated or not.
HistoryImportDisposition disposition(
    const HistoryImportCandidate &candidate, const QList<SavedSession> &sessions, const CallLoader &wholeCall = {});
// Whether the call holds the transcript as an import writes it: the same lines, speakers and notes.
bool holdsTranscript(const SavedSession &call, const ImportedTranscript &transcript);
// The new call of a candidate, filed under `ownerID`; not stored.
SavedSession session(const HistoryImportCandidate &candidate, const QString &ownerID, const QUuid &batchID,
    const QString &sourceName, const QDateTime &importedAt);

// The comparison key of a title: lower case, runs of anything but letters, marks and digits made
// one space; the lower-cased title itself when nothing alphanumeric is left.
QString normalizedTitle(const QString &title);

} // namespace HistoryImportSessionBuilder

} // namespace velmora
