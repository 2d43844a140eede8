#pragma once

#include <QString>

#include <optional>

namespace velmora {

struct KestromSession;

// Who owns a stored Google Workspace grant as the signed-in account changes. Ids are compared
// trimmed of white space and line breaks; a missing id counts as empty.
namespace GoogleWorkspaceGrantLifecycle {

enum class Disposition {
    keep, // the stored grant belongs to the current account
    clear, // the store clears the grant and revokes it
};

// keep only when both ids are non-empty and equal.
Disposition dispositionForAccount(const std::optional<QString> &storedOwner, const QString &currentAccountID);

// A grant made under an account only for that account; one made while signed out only while no
// one is signed in.
bool tokensVisibleOnLaunch(const std::optional<QString> &storedOwner, const std::optional<QString> &currentAccountID,
    bool currentSessionExists);

// The refreshed session's account scope id when a refresh verified the stable user id of an
// account known by its e-mail alone, for an owner still under the old scope: the stored owner is
// the previous scope, the previous session has no user id and the refreshed one a user id that is
// its scope, both e-mails (trimmed, lower-cased) are equal and not empty, and the scope changed.
std::optional<QString> migratedOwnerAfterVerifiedRefresh(const std::optional<QString> &storedOwner,
    const KestromSession &previousSession, const KestromSession &refreshedSession);

} // namespace GoogleWorkspaceGrantLifecycle

} // namespace velmora
