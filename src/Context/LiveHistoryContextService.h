#pragma once

#include "Models/ImportedContextFile.h"
#include "Models/KestromSession.h"
#include "Models/Persistence/SavedSession.h"

#include <QList>
#include <QString>

#include <optional>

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
// Whether the saved call is in `ownerID`'s history: it names that owner exactly, and the owner is
// not the unresolved one. A call without an owner is nobody's.
bool isVisible(const SavedSession &session, const QString &ownerID);

} // namespace velmora::LiveHistoryContextService
