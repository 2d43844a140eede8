#include "Integrations/TeamConnectors.h"

#include "Config/Config.h"

namespace velmora::TeamConnectors {

QList<TeamService> configured()
{
    return {};
}

QList<TeamService> researchable(const QList<TeamService> &among, const UserDefaults &defaults)
{
    const QSet<QString> muted = Config::mutedConnectedApps(defaults);
    QList<TeamService> services;
    for (const TeamService service : among)
        if (!muted.contains(service.sourceID()))
            services.append(service);
    return services;
}

QList<TeamService> researchable(const UserDefaults &defaults)
{
    return researchable(configured(), defaults);
}

QList<GroundingSourceRead> mutedReads(const QList<TeamService> &among, const UserDefaults &defaults)
{
    const QSet<QString> muted = Config::mutedConnectedApps(defaults);
    QList<GroundingSourceRead> reads;
    for (const TeamService service : among)
        if (muted.contains(service.sourceID()))
            reads.append(GroundingSourceRead { service.sourceID(), service.displayName(), GroundingReadState::muted });
    return reads;
}

} // namespace velmora::TeamConnectors
