/*
 * Decides whether stored workspace tokens still belong to the signed-in account, by comparing the
 * owner id stored with them to the current account id. Ids are trimmed first, and a missing id
 * counts the same as a blank one. The functions only return a decision and change nothing
 * themselves.
 */
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"

#include "Models/KestromSession.h"
#include "Platform/Text/UnicodeText.h"

namespace velmora::GoogleWorkspaceGrantLifecycle {

namespace {

QString trimmedID(const std::optional<QString> &id)
{
    return id ? text::trimmed(*id) : QString();
}

QString foldedEmail(const QString &email)
{
    return text::lowercased(text::trimmed(email));
}

} // namespace

// A blank owner gives clear even when the current account id is blank too.
Disposition dispositionForAccount(const std::optional<QString> &storedOwner, const QString &currentAccountID)
{
    const QString owner = trimmedID(storedOwner);
    return !owner.isEmpty() && owner == text::trimmed(currentAccountID) ? Disposition::keep : Disposition::clear;
}

bool tokensVisibleOnLaunch(const std::optional<QString> &storedOwner, const std::optional<QString> &currentAccountID,
    bool currentSessionExists)
{
    const QString owner = trimmedID(storedOwner);
    const QString account = trimmedID(currentAccountID);
    // Tokens without an owner show only when nobody is signed in; once an owner is stored, only
    // matching ids count.
    if (owner.isEmpty())
        return !currentSessionExists && account.isEmpty();
    return !account.isEmpty() && owner == account;
}

std::optional<QString> migratedOwnerAfterVerifiedRefresh(const std::optional<QString> &storedOwner,
    const KestromSession &previousSession, const KestromSession &refreshedSession)
{
    const QString owner = trimmedID(storedOwner);
    const std::optional<QString> previousScope = previousSession.accountScopeID();
    // An absent previous scope compares unequal to the owner and ends here as well.
    if (owner.isEmpty() || owner != previousScope)
        return std::nullopt;
    if (!trimmedID(previousSession.userID).isEmpty())
        return std::nullopt;
    const QString refreshedUserID = trimmedID(refreshedSession.userID);
    const std::optional<QString> refreshedScope = refreshedSession.accountScopeID();
    if (refreshedUserID.isEmpty() || refreshedScope != refreshedUserID)
        return std::nullopt;
    // The email links the two sessions, as the previous one has no user id; two blank emails are
    // no match.
    const QString previousEmail = foldedEmail(previousSession.email);
    if (previousEmail.isEmpty() || previousEmail != foldedEmail(refreshedSession.email))
        return std::nullopt;
    if (refreshedScope == previousScope)
        return std::nullopt;
    // The scope holds a value here, having equalled the non-empty user id.
    return text::trimmed(*refreshedScope);
}

} // namespace velmora::GoogleWorkspaceGrantLifecycle
