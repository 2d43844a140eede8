// The Google services grounding may read: what the grant covers, less what no read exists for.

#include "AppState.h"

#include "Models/Integrations/GoogleLinkedDocuments.h"

namespace velmora {

QList<GoogleService> AppState::groundingGoogleServices() const
{
    const QSet<GoogleService> readable = GoogleLinkedDocuments::readableServices();
    QList<GoogleService> services;
    for (const GoogleService service : grantedGoogleServices())
        if (service == GoogleService::calendar || readable.contains(service))
            services.append(service);
    return services;
}

} // namespace velmora
