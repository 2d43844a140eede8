#include "Integrations/MicrosoftGrantStore.h"

#include "Platform/Settings/UserDefaults.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MicrosoftGrantStore {

namespace {
const QString enabledServicesKey = u"microsoft.enabledServices"_s;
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

} // namespace velmora::MicrosoftGrantStore
