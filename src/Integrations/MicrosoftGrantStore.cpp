#include "Integrations/MicrosoftGrantStore.h"

#include "Models/Coding/JsonCoding.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Settings/UserDefaults.h"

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
// Keychain JSON counts dates in seconds since 2001.
const CodingOptions keychainCoding { DateStrategy::ReferenceSeconds };
} // namespace

QSet<MicrosoftService> enabledServices(const UserDefaults &defaults)
{
    const std::optional<QStringList> stored = defaults.stringList(enabledServicesKey);
    if (!stored) {
        const QList<MicrosoftService> consentable = MicrosoftService::userConsentable();
        return { consentable.cbegin(), consentable.cend() };
    }
    QSet<MicrosoftService> services;
    for (const QString &raw : *stored)
        if (const std::optional<MicrosoftService> service = MicrosoftService::fromRawValue(raw))
            services.insert(*service);
    return services;
}

void setEnabledServices(const QSet<MicrosoftService> &services, UserDefaults &defaults)
{
    QStringList raw;
    for (const MicrosoftService service : services)
        raw.append(service.rawValue());
    std::sort(raw.begin(), raw.end());
    defaults.setStringList(enabledServicesKey, raw);
}

QSet<MicrosoftService> grantedServices(const KeychainStore &keychain)
{
    const KeychainReadResult row = keychain.read(grantedServicesKey);
    if (!row.isFound())
        return {};
    QSet<MicrosoftService> services;
    for (const QJsonValue &raw : QJsonDocument::fromJson(row.data).array())
        if (const std::optional<MicrosoftService> service = MicrosoftService::fromRawValue(raw.toString()))
            services.insert(*service);
    return services;
}

std::optional<MicrosoftTokens> tokens(const KeychainStore &keychain)
{
    const KeychainReadResult row = keychain.read(tokensKey);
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
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    }
    return keychain.set(QJsonDocument(tokens->toJson(keychainCoding)).toJson(QJsonDocument::Compact), tokensKey);
}

} // namespace velmora::MicrosoftGrantStore
