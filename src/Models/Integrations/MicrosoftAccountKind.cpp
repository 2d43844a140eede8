/*
 * Sorts a Microsoft account into personal or work by the tenant named in its ID token, and
 * converts the result to and from its stored text. The token is taken apart into claims, the
 * tenant claim is picked out, and its id is compared with the one shared by personal accounts. A
 * failure at any step ends as unknown rather than as an error.
 */
#include "MicrosoftAccountKind.h"

#include "Platform/Text/UnicodeText.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

QString microsoftAccountKindRawValue(MicrosoftAccountKind kind)
{
    switch (kind) {
    case MicrosoftAccountKind::personal:
        return u"personal"_s;
    case MicrosoftAccountKind::workOrSchool:
        return u"workOrSchool"_s;
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case MicrosoftAccountKind::unknown:
        break;
    }
    return u"unknown"_s;
}

MicrosoftAccountKind microsoftAccountKindFromRawValue(const QString &raw)
{
    if (raw == u"personal"_s)
        return MicrosoftAccountKind::personal;
    if (raw == u"workOrSchool"_s)
        return MicrosoftAccountKind::workOrSchool;
    return MicrosoftAccountKind::unknown;
}

std::optional<QJsonObject> microsoftIDTokenClaims(const std::optional<QString> &idToken)
{
    // Empty parts are kept so that they count: "a.b." still has three pieces, while a missing
    // token does not reach three.
    const QStringList pieces = idToken.value_or(QString()).split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    QByteArray payload = pieces.at(1).toLatin1();
    // Base64url differs from plain base64 in two characters and usually drops the padding, so both
    // are restored before decoding; a payload of 10 characters gets two "=".
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    // Without the abort option, characters outside the alphabet would be skipped and a damaged
    // payload decoded anyway.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

MicrosoftAccountKind microsoftAccountKindForTenantID(const std::optional<QString> &tenantID)
{
    // The tenant every personal Microsoft account signs in under.
    static const QString personalTenant = u"9188040d-6c67-4c5b-b112-36a304b66dad"_s;
    const QString tenant = tenantID ? text::trimmed(*tenantID) : QString();
    if (tenant.isEmpty())
        return MicrosoftAccountKind::unknown;
    return tenant.compare(personalTenant, Qt::CaseInsensitive) == 0 ? MicrosoftAccountKind::personal
                                                                    : MicrosoftAccountKind::workOrSchool;
}

MicrosoftAccountKind microsoftAccountKindFromIDToken(const std::optional<QString> &idToken)
{
    const std::optional<QJsonObject> claims = microsoftIDTokenClaims(idToken);
    if (!claims)
        return MicrosoftAccountKind::unknown;
    const QJsonValue tenant = claims->value(u"tid"_s);
    return tenant.isString() ? microsoftAccountKindForTenantID(tenant.toString()) : MicrosoftAccountKind::unknown;
}

} // namespace velmora
