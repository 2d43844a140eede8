#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The kind of the connected Microsoft account, kept as its raw value in "microsoft.accountKind".
enum class MicrosoftAccountKind {
    personal,
    workOrSchool,
    unknown,
};

// "personal", "workOrSchool", "unknown".
QString microsoftAccountKindRawValue(MicrosoftAccountKind kind);
// Unknown text gives unknown.
MicrosoftAccountKind microsoftAccountKindFromRawValue(const QString &raw);

// The claims of an ID token: the payload of a three-part token decoded as base64url into a JSON
// object; none for anything else. The signature is not checked: the claims only classify the
// account and are trusted for nothing else.
std::optional<QJsonObject> microsoftIDTokenClaims(const std::optional<QString> &idToken);
// unknown for no tenant, personal for the tenant of personal accounts (in any letter case),
// workOrSchool for any other tenant.
MicrosoftAccountKind microsoftAccountKindForTenantID(const std::optional<QString> &tenantID);
// The kind of the "tid" claim; unknown when the token or the claim is missing or malformed.
MicrosoftAccountKind microsoftAccountKindFromIDToken(const std::optional<QString> &idToken);

} // namespace velmora
