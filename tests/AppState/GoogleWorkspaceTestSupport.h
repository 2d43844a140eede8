#pragma once

#include "AppStateTestFixture.h"
#include "Config/Config.h"
#include "Integrations/GoogleEndpoints.h"
#include "Platform/Async/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

namespace velmora::test {

// A store whose Google hosts are one loopback peer speaking Google's REST wire format, with a
// client id and secret, a keychain for the grant, a manual clock, and a revoker that records.
class GoogleWorkspaceFixture : public StoreFixture
{
protected:
    GoogleWorkspaceFixture() { rebuildStore(googleDependencies()); }
    ~GoogleWorkspaceFixture() override
    {
        // The standard settings outlive the test: a Microsoft grant set here is not the next test's.
        for (const char *key : { "microsoft.grantedServices", "microsoft.enabledServices", "microsoft.scopeVersion",
                 "microsoft.accountKind", "microsoft.ownerAccountID" })
            UserDefaults::standard().removeObject(QString::fromLatin1(key));
        state.reset();
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
    }

    // The Google hosts, client, keychain, clock and revoker a test store is built with.
    AppStateDependencies googleDependencies()
    {
        AppStateDependencies dependencies;
        const QUrl base = server.url("");
        // The documents web host is never requested; it only forms the links that open.
        dependencies.googleEndpoints = std::make_shared<GoogleEndpoints>(
            GoogleEndpoints { base, base, base, QUrl(QStringLiteral("https://docs.google.com")) });
        dependencies.googleClientIDOverride = QStringLiteral("client.apps.example");
        dependencies.googleClientSecretOverride = QStringLiteral("client-secret");
        dependencies.credentialStore = grantKeychain;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.googleGrantRevoker = [this](TaskContext, std::optional<QString> token) -> QCoro::Task<void> {
            revoked.append(token.value_or(QString()));
            co_return;
        };
        dependencies.externalURLOpener = [this](const QUrl &url) { opened.append(url); };
        return dependencies;
    }

    GoogleTokens tokens(const QString &access, qint64 secondsLeft = 3600) const
    {
        return GoogleTokens { access, QStringLiteral("rt-") + access, clock.now().addSecs(secondsLeft) };
    }
    // Installs a grant the way a finished sign-in does and marks the store connected.
    void connectGoogle(const GoogleTokens &grant, const std::optional<QString> &owner,
        const QSet<QString> &services
        = { QStringLiteral("calendar"), QStringLiteral("docs"), QStringLiteral("sheets") },
        qint64 scopeVersion = 8)
    {
        ASSERT_TRUE(Config::setFreshGoogleGrant(grant, owner, services, scopeVersion, *grantKeychain,
            Config::credentialCache().revisions().googleLifecycleRevision));
        seam::setGoogleConnected(*state, true);
    }
    // Marks a Microsoft 365 grant of `services` stored at the current scope version, connected.
    void grantMicrosoft(const QStringList &services)
    {
        state->userDefaults().setStringList(QStringLiteral("microsoft.grantedServices"), services);
        state->userDefaults().setInteger(QStringLiteral("microsoft.scopeVersion"), 1);
        seam::setMicrosoftConnected(*state, true);
    }
    std::optional<Config::GoogleGrantSnapshot> freshGrant(
        std::optional<appstate::GoogleWorkspaceActionLease> lease = std::nullopt)
    {
        return runAsync(state->googleWorkspace().freshGrant(state->lifetime(), lease));
    }
    // The token endpoint's answer to a refresh.
    void answerRefresh(const QByteArray &json, int status = 200)
    {
        server.on("POST", "/token", Response::json(json, status));
    }

    ManualClock clock;
    LoopbackHttpServer server;
    std::shared_ptr<InMemoryKeychainStore> grantKeychain = std::make_shared<InMemoryKeychainStore>();
    QStringList revoked;
    QList<QUrl> opened;
};

} // namespace velmora::test
