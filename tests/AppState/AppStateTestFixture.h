#pragma once

#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

using seam = appstate::StoreTestSeam;

// One store over a fresh settings folder, an empty shared credential cache and an in-memory
// keychain; sign-in and sign-out go through the settings' session functions, as the app's do.
class StoreFixture : public testing::Test
{
protected:
    StoreFixture()
    {
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
        rebuildStore(AppStateDependencies {});
    }
    ~StoreFixture() override
    {
        state.reset();
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    // A fresh store over `dependencies` (its hooks included) in place of the current one, for a
    // test that gives the store collaborators or hooks before it exists.
    void rebuildStore(AppStateDependencies dependencies)
    {
        state.reset();
        state = std::make_unique<AppState>(std::move(dependencies));
        state->assistantSettings().installObservers();
        state->callContext().installObservers();
    }

    static KestromSession account(const QString &userID, const QString &accessToken = QStringLiteral("at-1"))
    {
        KestromSession session;
        session.accessToken = accessToken;
        session.refreshToken = QStringLiteral("rt-1");
        session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
        session.email = userID + QStringLiteral("@example.com");
        session.userID = userID;
        return session;
    }

    void signIn(const KestromSession &session)
    {
        ASSERT_TRUE(Config::setKestromSession(session, keychain, persistence));
    }
    void signOut() { ASSERT_TRUE(Config::setKestromSession(std::nullopt, keychain, persistence)); }
    // A new access token for the signed-in account: only the session revision moves.
    void refreshToken(const QString &accessToken)
    {
        const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
        ASSERT_TRUE(snapshot.session);
        KestromSession refreshed = *snapshot.session;
        refreshed.accessToken = accessToken;
        ASSERT_TRUE(Config::acceptKestromSessionRefresh(refreshed, snapshot, keychain, persistence));
    }

    TempHome home;
    InMemoryKeychainStore keychain;
    std::shared_ptr<KestromSessionPersistence> persistence
        = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    std::unique_ptr<AppState> state;
};

} // namespace velmora::test
