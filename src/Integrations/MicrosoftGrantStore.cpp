/*
 * Keeps the Microsoft 365 grant in two stores: the tokens in the keychain, and the owner, granted
 * services, account kind and scope version in the user defaults. The scope version marks a
 * sign-in, and usableTokens reads the keychain only while it is above zero and the owner check
 * passes. Saving writes the keychain before the settings, while clearing goes through both
 * whatever the keychain answers. The services switched on by the user are a separate setting that
 * clearing leaves alone.
 */
#include "Integrations/MicrosoftGrantStore.h"

#include "Integrations/MicrosoftAuth.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"

#include "Models/Coding/JsonCoding.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MicrosoftGrantStore {

namespace {
const QString enabledServicesKey = u"microsoft.enabledServices"_s;
const QString grantedServicesKey = u"microsoft.grantedServices"_s;
const QString tokensKey = u"microsoft.tokens"_s;
const QString accountKindKey = u"microsoft.accountKind"_s;
const QString ownerKey = u"microsoft.ownerAccountID"_s;
const QString scopeVersionKey = u"microsoft.scopeVersion"_s;
// The scope version a sign-in's grant is stored with.
constexpr qint64 signedInScopeVersion = 1;

// Sorting makes equal sets store equal lists, as a QSet iterates in no fixed order.
QStringList sorted(const QSet<QString> &values)
{
    QStringList list(values.cbegin(), values.cend());
    std::sort(list.begin(), list.end());
    return list;
}
// Keychain JSON counts dates in seconds since 2001.
const CodingOptions keychainCoding { DateStrategy::ReferenceSeconds };
} // namespace

QSet<MicrosoftService> enabledServices(const UserDefaults &defaults)
{
    const std::optional<QStringList> stored = defaults.stringList(enabledServicesKey);
    // A missing list means nothing was chosen yet and gives the default set; a stored empty list
    // is a choice and stays empty.
    if (!stored) {
        const QList<MicrosoftService> consentable = MicrosoftService::userConsentable();
        return { consentable.cbegin(), consentable.cend() };
    }
    QSet<MicrosoftService> services;
    // Raw values that match no service are skipped, so one unknown entry does not spoil the rest.
    for (const QString &raw : *stored)
        if (const std::optional<MicrosoftService> service = MicrosoftService::fromRawValue(raw))
            services.insert(*service);
    return services;
}

void setEnabledServices(const QSet<MicrosoftService> &services, UserDefaults &defaults)
{
    QSet<QString> raw;
    for (const MicrosoftService service : services)
        raw.insert(service.rawValue());
    defaults.setStringList(enabledServicesKey, sorted(raw));
}

// Returns the raw strings unchecked, unlike the keychain overload, which drops values that match
// no service.
QSet<QString> grantedServices(const UserDefaults &defaults)
{
    const QStringList stored = defaults.stringList(grantedServicesKey).value_or(QStringList());
    return { stored.cbegin(), stored.cend() };
}

void setGrantedServices(const QSet<QString> &services, UserDefaults &defaults)
{
    defaults.setStringList(grantedServicesKey, sorted(services));
}

MicrosoftAccountKind accountKind(const UserDefaults &defaults)
{
    return microsoftAccountKindFromRawValue(defaults.string(accountKindKey).value_or(QString()));
}

void setAccountKind(MicrosoftAccountKind kind, UserDefaults &defaults)
{
    defaults.setString(accountKindKey, microsoftAccountKindRawValue(kind));
}

std::optional<QString> ownerAccountID(const UserDefaults &defaults)
{
    return defaults.string(ownerKey);
}

bool isSignedIn(const UserDefaults &defaults)
{
    // A missing version counts as 0, so a fresh install and a cleared grant both read as signed
    // out.
    return defaults.integer(scopeVersionKey).value_or(0) > 0;
}

std::optional<MicrosoftTokens> usableTokens(const KeychainStore &keychain, const UserDefaults &defaults,
    const std::optional<QString> &currentAccountID, bool currentSessionExists)
{
    // The settings are asked first, so the keychain is not read at all when signed out or when the
    // grant belongs to another account.
    if (!isSignedIn(defaults)
        || !GoogleWorkspaceGrantLifecycle::tokensVisibleOnLaunch(
            ownerAccountID(defaults), currentAccountID, currentSessionExists))
        return std::nullopt;
    return tokens(keychain);
}

bool saveGrant(const MicrosoftAuthorizationGrant &grant, const std::optional<QString> &ownerAccountID,
    KeychainStore &keychain, UserDefaults &defaults)
{
    // Tokens go first: if the keychain refuses them, the settings stay as they were and a failed
    // first sign-in does not look signed in.
    if (!setTokens(grant.tokens, keychain))
        return false;
    recordGrant(grant, ownerAccountID, defaults);
    return true;
}

void recordGrant(
    const MicrosoftAuthorizationGrant &grant, const std::optional<QString> &ownerAccountID, UserDefaults &defaults)
{
    // A blank owner is treated as none, and the key is then removed so that the owner of an
    // earlier grant does not stay attached to this one.
    if (ownerAccountID && !text::trimmed(*ownerAccountID).isEmpty())
        defaults.setString(ownerKey, text::trimmed(*ownerAccountID));
    else
        defaults.removeObject(ownerKey);
    setGrantedServices(grant.grantedServices, defaults);
    setAccountKind(grant.accountKind, defaults);
    // Written last, because this value is what turns isSignedIn true and the other settings should
    // be in place by then.
    defaults.setInteger(scopeVersionKey, signedInScopeVersion);
}

bool clear(KeychainStore &keychain, UserDefaults &defaults)
{
    // The result is held back until the settings are cleared too. If the keychain keeps the
    // tokens, the zero scope version still stops usableTokens from returning them, and false tells
    // the caller that the row remains.
    const bool tokensGone = clearRows(keychain);
    clearSettings(defaults);
    return tokensGone;
}

void clearSettings(UserDefaults &defaults)
{
    setGrantedServices({}, defaults);
    defaults.removeObject(ownerKey);
    defaults.setInteger(scopeVersionKey, 0);
    setAccountKind(MicrosoftAccountKind::unknown, defaults);
}

bool clearRows(KeychainStore &keychain)
{
    // Only the fate of the tokens is reported; the older services row is removed either way.
    const bool tokensGone = setTokens(std::nullopt, keychain);
    clearOlderGrantedServices(keychain);
    return tokensGone;
}

void clearOlderGrantedServices(KeychainStore &keychain)
{
    keychain.remove(grantedServicesKey);
}

std::optional<QSet<MicrosoftService>> grantedServices(const KeychainStore &keychain)
{
    const KeychainReadResult row = keychain.read(grantedServicesKey);
    // A failed read gives none and a missing row an empty set, so a caller can tell "unknown" from
    // "nothing stored".
    if (row.isFailed())
        return std::nullopt;
    if (!row.isFound())
        return QSet<MicrosoftService>();
    QSet<MicrosoftService> services;
    // Data that is not a JSON array reads as an empty array and so gives an empty set, not none.
    for (const QJsonValue &raw : QJsonDocument::fromJson(row.data).array())
        if (const std::optional<MicrosoftService> service = MicrosoftService::fromRawValue(raw.toString()))
            services.insert(*service);
    return services;
}

std::optional<MicrosoftTokens> tokens(const KeychainStore &keychain)
{
    const KeychainReadResult row = keychain.read(tokensKey);
    // A failed read looks the same as a missing row here, and so do tokens that cannot be decoded;
    // callers see none in each case.
    if (!row.isFound())
        return std::nullopt;
    try {
        return MicrosoftTokens::fromJson(json::parse(row.data), keychainCoding);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

bool setTokens(const std::optional<MicrosoftTokens> &tokens, KeychainStore &keychain)
{
    if (!tokens) {
        const std::int32_t status = keychain.removeReportingStatus(tokensKey);
        // A row that was not there counts as removed, so clearing twice succeeds both times.
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    }
    // Written with the same coding options that tokens() reads with; changing one side alone would
    // make stored expiry dates wrong or unreadable.
    return keychain.set(QJsonDocument(tokens->toJson(keychainCoding)).toJson(QJsonDocument::Compact), tokensKey);
}

} // namespace velmora::MicrosoftGrantStore
