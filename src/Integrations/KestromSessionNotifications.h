#pragma once

#include "Models/KestromSession.h"

#include <QMetaType>
#include <QString>

namespace velmora {

class NotificationCenter;

// An account session that was adopted, with the cache revisions it was installed at.
struct KestromSessionAdoption
{
    KestromSession session;
    quint64 revision = 0;
    quint64 lifecycleRevision = 0;
};

// A verified token refresh of the same account.
struct KestromSessionRefresh
{
    KestromSession previousSession;
    KestromSession refreshedSession;
    quint64 revision = 0;
    quint64 lifecycleRevision = 0;

    // Whether the credential cache still holds the refreshed session at these revisions.
    bool isCurrent() const;
};

// The account notifications the store follows for its whole life.
namespace KestromSessionNotifications {
QString adoptedName(); // "velmora.kestromSessionAdopted", user info "adoption"
QString expiredName(); // "velmora.kestromSessionExpired"
QString refreshedName(); // "velmora.kestromSessionRefreshed", user info "refresh"
QString accountContextChangedName(); // "velmora.kestromAccountContextChanged"

void postAdopted(NotificationCenter &center, const KestromSessionAdoption &adoption);
void postRefreshed(NotificationCenter &center, const KestromSessionRefresh &refresh);
void postExpired(NotificationCenter &center);
} // namespace KestromSessionNotifications

} // namespace velmora

Q_DECLARE_METATYPE(velmora::KestromSessionAdoption)
Q_DECLARE_METATYPE(velmora::KestromSessionRefresh)
