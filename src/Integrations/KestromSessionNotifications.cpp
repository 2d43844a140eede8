/*
 * Names and posts the account notifications, and lets a receiver check whether a refresh it was
 * told about still holds. Payloads travel as QVariants of the structs, so a receiver has to read
 * them back as the same type under the same key.
 */
#include "Integrations/KestromSessionNotifications.h"

#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <QVariant>

using namespace Qt::StringLiterals;

namespace velmora {

bool KestromSessionRefresh::isCurrent() const
{
    // One snapshot serves all the comparisons, so session and revisions come from the same read.
    // An empty cache gives false before the session is dereferenced; a matching session at another
    // revision is not current either.
    const Config::KestromSessionSnapshot snapshot = Config::credentialCache().kestromSessionSnapshot();
    return snapshot.session && sameKestromSession(*snapshot.session, refreshedSession) && snapshot.revision == revision
        && snapshot.lifecycleRevision == lifecycleRevision;
}

namespace KestromSessionNotifications {

QString adoptedName()
{
    return u"velmora.kestromSessionAdopted"_s;
}

QString expiredName()
{
    return u"velmora.kestromSessionExpired"_s;
}

QString refreshedName()
{
    return u"velmora.kestromSessionRefreshed"_s;
}

QString accountContextChangedName()
{
    return Config::kestromAccountContextChangedNotification();
}

void postAdopted(NotificationCenter &center, const KestromSessionAdoption &adoption)
{
    center.post(adoptedName(), { { u"adoption"_s, QVariant::fromValue(adoption) } });
}

void postRefreshed(NotificationCenter &center, const KestromSessionRefresh &refresh)
{
    center.post(refreshedName(), { { u"refresh"_s, QVariant::fromValue(refresh) } });
}

void postExpired(NotificationCenter &center)
{
    center.post(expiredName());
}

} // namespace KestromSessionNotifications
} // namespace velmora
