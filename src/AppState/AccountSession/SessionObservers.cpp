// The store's account-notification observers: what an adopted or refreshed session and a changed
// account context change across the areas.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GlossaryGrowth/SignInDomainGlossary.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/KestromSessionNotifications.h"
#include "MCP/MemoryServerController.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

void appstate::StoreWiring::installSessionLifecycleObservers(AppState *store)
{
    if (!store->notificationCenter)
        return;
    // Each observer holds the store weakly: a notification queued before teardown but delivered
    // after it does nothing.
    QPointer<AppState> weak(store);
    auto observe = [&](const QString &name, std::function<void(AppState &, const QVariantMap &)> body) {
        return store->notificationCenter->observe(name, store, [weak, body = std::move(body)](const QVariantMap &info) {
            if (AppState *state = weak.data())
                body(*state, info);
        });
    };
    const auto adopted = observe(KestromSessionNotifications::adoptedName(),
        [](AppState &s, const QVariantMap &info) { sessionAdopted(&s, info); });
    const auto expired = observe(KestromSessionNotifications::expiredName(),
        [](AppState &s, const QVariantMap &) { s.accountScope().handleSessionExpired(); });
    const auto refreshed = observe(KestromSessionNotifications::refreshedName(),
        [](AppState &s, const QVariantMap &info) { sessionRefreshed(&s, info); });
    const auto contextChanged = observe(KestromSessionNotifications::accountContextChangedName(),
        [](AppState &s, const QVariantMap &) { accountContextChanged(&s); });
    store->sessionObservers = { adopted, refreshed, expired, contextChanged };
}

void appstate::StoreWiring::sessionAdopted(AppState *store, const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(u"adoption"_s);
    if (value.metaType() != QMetaType::fromType<KestromSessionAdoption>())
        return;
    const auto adoption = value.value<KestromSessionAdoption>();
    const std::optional<QString> scope = adoption.session.accountScopeID();
    if (!scope)
        return;
    if (!Config::credentialCache().isCurrentKestromSession(adoption.revision, *scope, adoption.session.accessToken))
        return;
    if (Config::kestromSessionSnapshot().lifecycleRevision != adoption.lifecycleRevision)
        return;
    store->m_accountScope->applySession(adoption.session, true);
    store->m_cardRoad->followJournalAccount();
    appstate::applySignInDomainToGlossary(
        store->userDefaults(), adoption.session.email, store->connectedGlossaryRejectedKeys);
}

void appstate::StoreWiring::sessionRefreshed(AppState *store, const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(u"refresh"_s);
    if (value.metaType() != QMetaType::fromType<KestromSessionRefresh>())
        return;
    const auto refresh = value.value<KestromSessionRefresh>();
    if (!refresh.isCurrent())
        return;
    store->m_accountScope->handleVerifiedSessionRefresh(refresh.previousSession, refresh.refreshedSession);
}

void appstate::StoreWiring::accountContextChanged(AppState *store)
{
    store->m_accountScope->enforceContextOwnership(true, true);
    store->m_cardRoad->followJournalAccount();
    const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
    if (store->memoryServerController)
        store->memoryServerController->reconcileOwner(LiveHistoryContextService::accountOwnerID(session));
    store->accountDataOwnerRevision = store->accountDataOwnerRevision.value() + 1;
    store->m_eventPrep->reloadEventBindings();
    // An account boundary ends the blind-spot work, and a probe query asked for under the
    // previous account is never sent under this one.
    store->m_liveWatches->invalidateBlindSpotWork();
    store->m_blindSpots->forgetProbeQuery();
    // Copies kept while another owner was current are filed once theirs is: after the change has
    // settled, since it may be announced in the middle of an operation that reads the account.
    QMetaObject::invokeMethod(
        store, [store] { store->m_savedCalls->fileRecoveryCopies(); }, Qt::QueuedConnection);
}

} // namespace velmora
