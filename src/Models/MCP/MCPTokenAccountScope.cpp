/*
 * Maps an account session to a credential scope, and that scope to the name its credentials are
 * stored under. A session without a usable id ends with no namespace at all, not with the
 * signed-out one, which keeps the two cases apart.
 */
#include "MCPTokenAccountScope.h"

#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace velmora {

MCPTokenAccountScope MCPTokenAccountScope::account(const QString &accountID)
{
    return { Kind::account, accountID };
}

MCPTokenAccountScope MCPTokenAccountScope::signedOutLocal()
{
    return { Kind::signedOutLocal, {} };
}

MCPTokenAccountScope MCPTokenAccountScope::unavailable()
{
    return { Kind::unavailable, {} };
}

MCPTokenAccountScope MCPTokenAccountScope::current(const std::optional<KestromSession> &session)
{
    if (!session)
        return signedOutLocal();
    const std::optional<QString> scope = session->accountScopeID();
    const QString id = scope ? text::trimmed(*scope) : QString();
    return id.isEmpty() ? unavailable() : account(id);
}

std::optional<QString> MCPTokenAccountScope::storageNamespace() const
{
    switch (kind) {
    case Kind::signedOutLocal:
        return u"local"_s;
    case Kind::account: {
        // Trimmed again because `account` keeps the id as given; "a" and " a " share one namespace
        // though their scopes compare unequal.
        const QString id = text::trimmed(accountID);
        if (id.isEmpty())
            return std::nullopt;
        // Hashing gives a fixed 72-character name, 8 of prefix and 64 of hex, whatever the id
        // contains.
        const QByteArray digest = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256);
        return u"account-"_s + QString::fromLatin1(digest.toHex());
    }
    case Kind::unavailable:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora
