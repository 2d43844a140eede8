#pragma once

#include "Models/ImportedContextFile.h"
#include "Models/KestromSession.h"
#include "Models/Persistence/SavedSession.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {
class UserDefaults;
}

// Which saved calls count as the current account's history, and how much of it a prompt carries.
namespace velmora::LiveHistoryContextService {

// One saved call proposed as context for the live call; `sessionID` is its identity in lists.
struct Suggestion
{
    QUuid sessionID;
    QString title; // the saved call's display title
    QString reason; // why it is proposed
    double score = 0; // higher ranks first

    bool operator==(const Suggestion &) const = default;
};

inline constexpr qsizetype maximumPastCallFiles = 3;
inline constexpr qsizetype maximumPastCallCharacters = 24'000;
// One past-call file: evidence header, transcript and closing marker together.
inline constexpr qsizetype pastCallFileCharacters = 8'000;

// "account:" + the session's account scope id; none without a session or scope id.
std::optional<QString> accountOwnerID(const std::optional<KestromSession> &session);
// The owner id past calls are filed under: "account:" + the trimmed scope id when it is not
// empty; else "unresolved-account-scope" while a session exists; else "local-device".
QString activeOwnerID(const std::optional<QString> &accountScopeID, bool hasAccountSession);
// Every file not taken from a past call, and of the past-call files those that fit while at most
// 3 are taken and their text stays within 24,000 characters in total; a file that does not fit
// is skipped and later ones are still considered. Order kept.
QList<ImportedContextFile> boundedForPrompt(const QList<ImportedContextFile> &files);
// The files without any taken from a past call; order kept.
QList<ImportedContextFile> removingAll(const QList<ImportedContextFile> &files);
// The files without the past-call excerpts of one call; order kept.
QList<ImportedContextFile> removing(const QUuid &sessionID, const QList<ImportedContextFile> &files);
// Whether the saved call is in `ownerID`'s history: its owner id, trimmed, equals `ownerID` as
// passed, and the owner is not the unresolved one. A call without an owner is nobody's.
bool isVisible(const SavedSession &session, const QString &ownerID);
// Whether `a` is listed before `b`: newer start first, calls that started together by their id text.
bool listedBefore(const SavedSession &a, const SavedSession &b);
// The listed calls `ownerID` may see: exactly its own (`ownerAccountID` equal to the trimmed
// owner), without pending local deletions and those in `hidden`, none at all while the owner's
// deletion ledger cannot be read; newest first as listedBefore orders them. As positions in
// `listed`, or as copies.
QList<qsizetype> authorizedPositions(const QList<SavedSessionSummary> &listed, const std::optional<QString> &ownerID,
    const UserDefaults &deletionDefaults, const QSet<QUuid> &hidden = {});
QList<SavedSessionSummary> authorizedListing(const QList<SavedSessionSummary> &listed,
    const std::optional<QString> &ownerID, const UserDefaults &deletionDefaults, const QSet<QUuid> &hidden = {});
// The calls `ownerID` may see, newest first.
QList<SavedSession> authorizedSessions(const QList<SavedSession> &sessions, const QString &ownerID);
// As authorizedSessions, without the running call.
QList<SavedSession> visibleSessions(
    const QList<SavedSession> &sessions, const QString &ownerID, const QUuid &excluding);
// The files with every past-call file filed under `from` moved to `to`, each at its position with
// its id, name, text and source lines kept; other files unchanged.
QList<ImportedContextFile> migratingOwner(
    const QString &from, const QString &to, const QList<ImportedContextFile> &files);

// The saved call as one context file of the live call: an evidence header that tells the
// assistant how to cite it, the transcript (all of it, or the selected lines with their gaps
// marked) and a closing marker, within 8,000 characters. A whole call too long keeps its newest
// lines, a selection its first ones. Each call makes a file with a new id.
ImportedContextFile contextFile(const SavedSession &session, const std::optional<QSet<QUuid>> &selecting);
// Whether attaching exactly these lines makes a file of at most 8,000 characters uncut; false
// when the call has no lines or none of them is selected. Counting stops once past the budget.
bool selectionFitsAttachmentBudget(const SavedSession &session, const QSet<QUuid> &selecting);
// The files with the saved call attached (whole, or the selected lines), replacing an earlier
// file of that call at its position; the same list when refused (no owner, an empty or too
// large selection, three other past calls, more than 24,000 characters of them) or unchanged.
QList<ImportedContextFile> adding(
    const SavedSession &session, const std::optional<QSet<QUuid>> &selecting, const QList<ImportedContextFile> &files);

} // namespace velmora::LiveHistoryContextService
