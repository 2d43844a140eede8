// What the Apple and Google sign-ins reach of the store.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ProviderSignIn/ProviderSignIn.h"
#include "AppState/StoreWiring.h"
#include "Config/Config.h"
#include "Integrations/AppleAccountAuth.h"
#include "Integrations/AppleWebAuth.h"
#include "Integrations/GoogleAccountAuth.h"

namespace velmora {

// The result refers to the store's own authWorking, lastError and sleeper, so it must not outlive
// the store. Each of the three auth services is the injected one if present, otherwise the shared
// instance.
appstate::ProviderSignInContext appstate::StoreWiring::providerSignInContext(AppState *store)
{
    const AppStateDependencies &dependencies = store->m_dependencies;
    // Without an override the native sheet is off, since bundleGrantsNativeAppleSignIn returns
    // false; only an override of true selects it. The override is optional rather than a plain
    // flag so that an explicit false differs from none given. The client id and secret lambdas ask
    // Config at each call and need nothing from the store.
    return appstate::ProviderSignInContext {
        .authWorking = store->authWorking,
        .lastError = store->lastError,
        .applySession
        = [store](const KestromSession &session,
              bool alreadyPersisted) { return store->m_accountScope->applySession(session, alreadyPersisted); },
        .sleeper = store->storeSleeperRef(),
        .appleWebAuth = dependencies.appleWebAuth ? *dependencies.appleWebAuth : AppleWebAuth::shared(),
        .googleAccountAuth
        = dependencies.googleAccountAuth ? *dependencies.googleAccountAuth : GoogleAccountAuth::shared(),
        .appleAccountAuth = dependencies.appleAccountAuth ? *dependencies.appleAccountAuth : AppleAccountAuth::shared(),
        .nativeAppleSignIn
        = dependencies.nativeAppleSignInOverride.value_or(appstate::ProviderSignIn::bundleGrantsNativeAppleSignIn()),
        .accountBackend = KestromAuth::Backend { dependencies.accountServiceURL, dependencies.accountServiceNetwork },
        .googleSignInClientID = [] { return Config::googleSignInClientID(); },
        .googleSignInClientSecret = [] { return Config::googleSignInClientSecret(); },
    };
}

} // namespace velmora
