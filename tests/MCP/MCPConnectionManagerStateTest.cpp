/*
 * Tests the account side of a connection manager: which account it acts for, when leases can be
 * taken, what an account change discards, and how credentials are scanned, retired and deleted in
 * the background. Most tests build the manager on an in-memory keychain and ledgers they keep hold
 * of, so they can seed rows beforehand and look at them afterwards. An account change is made by
 * altering a variable the scope provider reads and then calling `handleAccountContextChanged`. Row
 * keys contain the token generation, so they must be worked out while that generation is current.
 * Background results arrive through the event loop, which the tests have to keep running.
 */
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPResultCache.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"

#include "support/CapturedLog.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Fixture = MCPConnectionFixture;
using State = MCPConnectionManager::ConnectionState;

// The in-memory keychain standing in for the system one: the manager then takes its launch
// defaults (waiting for the account restore, deferred access).
class SystemLikeKeychain final : public KeychainStore
{
public:
    // The operations pass straight through to `rows`; the class differs from the in-memory store
    // in the answer of `isSystemKeychain`.
    KeychainReadResult read(const QString &key) const override { return rows.read(key); }
    bool set(const QByteArray &data, const QString &key) override { return rows.set(data, key); }
    bool remove(const QString &key) override { return rows.remove(key); }
    std::optional<QStringList> accounts(const QString &prefix) const override { return rows.accounts(prefix); }
    // This answer alone makes the manager wait for the account restore when neither a scope
    // provider nor a waiting flag is given. With a plain in-memory store the same construction is
    // signed out locally at once.
    bool isSystemKeychain() const override { return true; }
    InMemoryKeychainStore rows;
};

// Runs posted work until `done` holds or the guard passes: the clean-ups hop to workers.
template<typename Predicate> bool settle(Predicate done, int guardMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any event is processed, so one that already holds returns
    // without running posted work. A condition that never holds makes this a timed wait:
    // `settle([] { return false; }, 50)` keeps the loop running for about 50 ms.
    while (!done() && timer.elapsed() < guardMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Asked once more, so a condition met during the last round still counts even though the time
    // has run out.
    return done();
}

// Shared pointers, because a test seeds the ledgers before the manager exists and reads them while
// it runs. Without a defaults store each pair starts empty and keeps nothing for other tests.
struct Ledgers
{
    std::shared_ptr<MCPTokenGenerationLedger> tokens = std::make_shared<MCPTokenGenerationLedger>(std::nullopt);
    std::shared_ptr<MCPProviderGenerationLedger> providers
        = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);
};

// A manager of the account "ada" on its own keychain and ledgers.
struct AdaOnAKeychain
{
    // The order of the members matters. The manager's initializer uses the ledgers and the
    // keychain, so they must be declared first, and they are then destroyed after it.
    Ledgers ledgers;
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    std::unique_ptr<MCPConnectionManager> manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .tokenStore = keychain,
        .tokenGenerationLedger = ledgers.tokens,
        .providerGenerationLedger = ledgers.providers });
};

// Builds a row key under the prefix of one namespace and generation, so a clean-up that lists that
// prefix finds the row. It needs no manager, which allows rows of generations that are no longer
// current.
QString rowName(const QString &ns, quint64 generation, const QString &server)
{
    return MCPKeychainTokenStorage::accountPrefix(ns, generation) + u"p0."_s + server;
}

TEST(MCPConnectionManagerState, constructionTakesTheLaunchDefaultsOrTheGivenScope)
{
    // As at launch: no lease before the first account-context evaluation, the list complete.
    NotificationCenter center;
    // The notification center, ledgers and keychain are declared before the manager. The center is
    // passed as a plain pointer, so it has to outlive `app`, and this order sees to that.
    Ledgers ledgers;
    const auto keychain = std::make_shared<SystemLikeKeychain>();
    // The app's account session persistence, its row not read yet in this process.
    const std::shared_ptr<KestromSessionPersistence> persistence = Config::kestromSessionPersistence(*keychain);
    // Marks the stored session as not yet read. Without this the first notification could already
    // settle the account, and the unknown state below would not be seen.
    persistence->setStorageAvailable(false);
    MCPConnectionManager::Dependencies launch;
    launch.tokenStore = keychain;
    launch.notificationCenter = &center;
    launch.tokenGenerationLedger = ledgers.tokens;
    launch.providerGenerationLedger = ledgers.providers;
    launch.defaults = UserDefaults::inMemory();
    MCPConnectionManager app(std::move(launch));
    EXPECT_FALSE(app.accountContextActivated());
    // Unavailable is different from signed out: no generation is held and a lease can't be
    // captured, whereas the signed-out local user further down has both.
    EXPECT_EQ(app.tokenAccountScope(), MCPTokenAccountScope::unavailable());
    EXPECT_EQ(app.tokenGeneration(), std::nullopt);
    EXPECT_THROW(app.captureAccountLease(), MCPConnectionError);
    // Compares just the leading part of the list, so entries that follow the built-in catalog make
    // no difference.
    EXPECT_EQ(app.servers().mid(0, MCPCatalog::builtIn().size()), MCPCatalog::builtIn());
    // Asked before the stored session was read, the account is not known (not signed out).
    center.post(Config::kestromAccountContextChangedNotification());
    EXPECT_TRUE(app.accountContextActivated());
    EXPECT_EQ(app.tokenAccountScope(), MCPTokenAccountScope::unavailable());
    EXPECT_EQ(app.tokenGeneration(), std::nullopt);
    EXPECT_THROW(app.captureAccountLease(), MCPConnectionError);
    // The account restore read the row (none: signed out); its notification activates it.
    EXPECT_EQ(persistence->load(*keychain).kind, KestromSessionLoadResult::signedOut);
    // Loading is what flips this flag, even though no session was found. The next notification can
    // therefore tell "nobody is signed in" from "not known yet".
    EXPECT_TRUE(persistence->storageAvailable());
    center.post(Config::kestromAccountContextChangedNotification());
    EXPECT_EQ(app.tokenAccountScope(), MCPTokenAccountScope::signedOutLocal());
    // Two notifications, two full evaluations: the first ended with the account unavailable and
    // still counted as revision 1, the second gave the local user and revision 2.
    EXPECT_EQ(app.accountContextRevision(), 2u);
    EXPECT_NE(app.tokenGeneration(), std::nullopt);
    EXPECT_NO_THROW(app.captureAccountLease());

    // A scope provider and no waiting flag: that scope is active at once.
    const auto given = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s) });
    EXPECT_TRUE(given->accountContextActivated());
    EXPECT_EQ(given->tokenAccountScope(), MCPTokenAccountScope::account(u"ada"_s));
    EXPECT_EQ(given->captureAccountLease().accountScope, MCPTokenAccountScope::account(u"ada"_s));

    // Neither provider nor flag, and not the system keychain: signed out locally.
    MCPConnectionManager::Dependencies local;
    local.tokenStore = std::make_shared<InMemoryKeychainStore>();
    local.defaults = UserDefaults::inMemory();
    MCPConnectionManager signedOut(std::move(local));
    EXPECT_TRUE(signedOut.accountContextActivated());
    EXPECT_EQ(signedOut.tokenAccountScope(), MCPTokenAccountScope::signedOutLocal());
}

// Before the stored account session is read: a device whose ledger names no account starts as the
// local user and can take leases; one whose ledger names an account stays unevaluated and retires
// nothing of it.
TEST(MCPConnectionManagerState, beforeTheSessionIsReadTheLaunchStartsLocallyOnlyWhereNoAccountIsKept)
{
    // Both cases run the same construction, and a trace names the one that failed. Center, ledgers
    // and keychain are made anew each time, so the account kept in the first or second round can't
    // leak into the other.
    for (const bool accountKept : { false, true }) {
        SCOPED_TRACE(accountKept ? "an account's credentials kept" : "none kept");
        NotificationCenter center;
        Ledgers ledgers;
        // Stays empty in the round without an account. In the other it remembers the generation
        // that must still be in force after the start.
        std::optional<quint64> accountGeneration;
        if (accountKept)
            accountGeneration = ledgers.tokens->activate(MCPTokenAccountScope::account(u"ada"_s))->generation;
        const auto keychain = std::make_shared<SystemLikeKeychain>();
        Config::kestromSessionPersistence(*keychain)->setStorageAvailable(false);
        MCPConnectionManager::Dependencies launch;
        launch.tokenStore = keychain;
        launch.notificationCenter = &center;
        launch.tokenGenerationLedger = ledgers.tokens;
        launch.providerGenerationLedger = ledgers.providers;
        launch.defaults = UserDefaults::inMemory();
        MCPConnectionManager app(std::move(launch));

        // The step under test. It must run after construction and before the session is read,
        // because the ledger is then the sole hint as to whether an account's credentials exist.
        app.startLocallyUnlessAnAccountIsKept();

        EXPECT_EQ(app.accountContextActivated(), !accountKept);
        if (accountKept) {
            EXPECT_THROW(app.captureAccountLease(), MCPConnectionError);
            EXPECT_TRUE(ledgers.tokens->retiredGenerations().isEmpty());
            // Activating the same account again must give the generation it had before. A new
            // number would mean the start had replaced it and left its saved rows unreachable.
            EXPECT_EQ(ledgers.tokens->activate(MCPTokenAccountScope::account(u"ada"_s))->generation, accountGeneration);
        } else {
            EXPECT_EQ(app.tokenAccountScope(), MCPTokenAccountScope::signedOutLocal());
            // Kept for the comparison after the second evaluation: a different generation would
            // invalidate the lease taken next, although the user never changed.
            const std::optional<quint64> generation = app.tokenGeneration();
            EXPECT_NE(generation, std::nullopt);
            const MCPAccountLease lease = app.captureAccountLease();
            // Evaluated again before the read (the store does so), it stays the local user.
            center.post(Config::kestromAccountContextChangedNotification());
            EXPECT_EQ(app.tokenAccountScope(), MCPTokenAccountScope::signedOutLocal());
            EXPECT_EQ(app.tokenGeneration(), generation);
            EXPECT_TRUE(app.isAccountCurrent(lease));
        }
    }
}

TEST(MCPConnectionManagerState, constructionResumesTheCleanUpsTheLedgersStillList)
{
    Ledgers ledgers;
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    // Three accounts in turn leave two retired generations behind.
    const auto first = ledgers.tokens->activate(MCPTokenAccountScope::account(u"a"_s));
    // Activating "b" retires the generation of "a", and activating "c" retires that of "b". The
    // ledger then lists two retired generations while "c" stays active.
    ledgers.tokens->activate(MCPTokenAccountScope::account(u"b"_s));
    ledgers.tokens->activate(MCPTokenAccountScope::account(u"c"_s));
    ASSERT_EQ(ledgers.tokens->retiredGenerations().size(), 2);
    // A copy of the list, used to seed one row for each retired generation before the manager
    // starts to clear them.
    const auto retired = ledgers.tokens->retiredGenerations();
    for (const auto &generation : retired)
        keychain->set("token", rowName(generation.ns, generation.value, u"notion"_s));
    // And one retired provider credential.
    const QString ns = *MCPTokenAccountScope::account(u"c"_s).storageNamespace();
    // Retiring a provider credential records the exact row that must still be deleted. This debt
    // is separate from the generations above and is worked off by its own kind of clean-up.
    const auto debt = ledgers.providers->retire(ns, u"linear"_s, u"mcp.token.v3.old-row"_s);
    ASSERT_TRUE(debt);
    keychain->set("token", u"mcp.token.v3.old-row"_s);
    // A row of the active account under a generation number the ledger doesn't list as retired. It
    // shows that a clean-up deletes what is listed and doesn't sweep the whole account.
    const QString kept = rowName(ns, *first->generation + 5, u"kept"_s);
    keychain->set("token", kept);

    const auto manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"c"_s),
        .tokenStore = keychain,
        .tokenGenerationLedger = ledgers.tokens,
        .providerGenerationLedger = ledgers.providers });
    // Read right after construction, before the event loop has run, so the counts show the work as
    // started: two generations and one provider debt.
    EXPECT_EQ(manager->runningCredentialRetirements(), 2);
    EXPECT_EQ(manager->runningProviderCredentialCleanups(), 1);
    ASSERT_TRUE(settle([&] {
        return manager->runningCredentialRetirements() == 0 && manager->runningProviderCredentialCleanups() == 0;
    }));
    EXPECT_TRUE(ledgers.tokens->retiredGenerations().isEmpty());
    EXPECT_TRUE(ledgers.providers->cleanupDebt().isEmpty());
    // Of four seeded rows, three were on the ledgers' lists and are gone. The comparison with a
    // single key also rules out leftovers under other names.
    EXPECT_EQ(keychain->rows().keys(), QStringList { kept });
}

TEST(MCPConnectionManagerState, anUnreadableLedgerStartsNoCleanUp)
{
    UserDefaults defaults = UserDefaults::inMemory();
    // Both ledgers are given content they can't decode. They read it from the same defaults object
    // the test keeps, so the test can later check what is stored there.
    defaults.setData(MCPTokenGenerationLedger::defaultsKey(), "not a ledger");
    defaults.setData(MCPProviderGenerationLedger::defaultsKey(), "not a ledger");
    auto tokens = std::make_shared<MCPTokenGenerationLedger>(defaults);
    auto providers = std::make_shared<MCPProviderGenerationLedger>(defaults);
    const auto manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .tokenGenerationLedger = tokens,
        .providerGenerationLedger = providers });
    EXPECT_EQ(manager->runningCredentialRetirements(), 0);
    EXPECT_EQ(manager->runningProviderCredentialCleanups(), 0);
    // Fail closed: the activation is absent, so no generation is held and no lease is captured.
    EXPECT_EQ(manager->tokenGeneration(), std::nullopt);
    EXPECT_THROW(manager->captureAccountLease(), MCPConnectionError);
    // The undecodable bytes must survive. Overwriting them with a fresh ledger would lose the
    // record of generations whose rows may still be in the keychain.
    EXPECT_EQ(defaults.data(MCPTokenGenerationLedger::defaultsKey()), QByteArray("not a ledger"));
}

TEST(MCPConnectionManagerState, anAccountChangeDropsTheOldAccountsConnectionsAndRetiresItsGeneration)
{
    Ledgers ledgers;
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    MCPTokenAccountScope current = MCPTokenAccountScope::account(u"ada"_s);
    // The provider captures `current` by reference. Changing that variable does nothing on its
    // own; the manager asks again when the context change is handled.
    const auto manager = Fixture::make({ .scopeProvider = [&] { return current; },
        .tokenStore = keychain,
        .tokenGenerationLedger = ledgers.tokens,
        .providerGenerationLedger = ledgers.providers,
        .waitsForAccountRestore = true });
    // The first evaluation after a deferred construction takes the full path.
    EXPECT_THROW(manager->captureAccountLease(), MCPConnectionError);
    // Runs the first evaluation by hand, since the manager was told to wait. The revision goes
    // from 0 to 1 and a lease can be captured from here on.
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->accountContextRevision(), 1u);
    const auto lease = manager->captureAccountLease();
    // Generation and namespace are saved now because both describe the old account. After the
    // change the manager answers for the new one.
    const quint64 oldGeneration = *manager->tokenGeneration();
    const QString oldNamespace = *current.storageNamespace();
    keychain->set("token", rowName(oldNamespace, oldGeneration, u"notion"_s));
    Fixture::connect(*manager, u"notion"_s, { MCPTool { .name = u"search"_s } });
    Fixture::authorize(*manager, u"notion"_s);
    // Held across the account change on purpose: a client may still own such a storage object when
    // the account changes, and it must then stop returning the old token.
    const auto storage = manager->tokenStorage(u"notion"_s);
    ASSERT_TRUE(storage);

    Fixture::setVerifiedRead(
        *manager, u"notion"_s, ConnectorReadReceipt { {}, u"search"_s, QDateTime::currentDateTimeUtc() });

    // The same account again: nothing moves.
    const quint64 scope = manager->groundingCacheScope();
    // Saved together with the grounding scope as a baseline. Neither may move for the same
    // account, and the capability revision must have grown once the account is another one.
    const quint64 capability = manager->capabilityRevision.value();
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->accountContextRevision(), 1u);
    EXPECT_EQ(manager->groundingCacheScope(), scope);
    EXPECT_TRUE(manager->isAccountCurrent(lease));
    EXPECT_TRUE(manager->state(u"notion"_s).isConnected());
    EXPECT_TRUE(manager->verifiedConnectorReads->contains(u"notion"_s));

    // Another account: its own generation, the old one's connections gone and its rows deleted in
    // the background.
    current = MCPTokenAccountScope::account(u"grace"_s);
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->accountContextRevision(), 2u);
    EXPECT_EQ(manager->tokenAccountScope(), current);
    // The lease belongs to the old account, so work that still carries it is turned away after the
    // change.
    EXPECT_FALSE(manager->isAccountCurrent(lease));
    EXPECT_GT(manager->capabilityRevision.value(), capability);
    EXPECT_TRUE(manager->states->isEmpty());
    EXPECT_TRUE(manager->authorizedServerIDs->isEmpty());
    EXPECT_TRUE(manager->toolCache().isEmpty());
    EXPECT_TRUE(manager->verifiedConnectorReads->isEmpty()) << "the old account's reads prove nothing now";
    EXPECT_EQ(storage->load(), std::nullopt) << "the old storage is retired";
    // Dropping the connections happens at once, but deleting the rows runs in the background. The
    // keychain is therefore checked after the running count is back at zero.
    ASSERT_TRUE(settle([&] { return manager->runningCredentialRetirements() == 0; }));
    EXPECT_TRUE(keychain->rows().isEmpty());
    EXPECT_TRUE(ledgers.tokens->retiredGenerations().isEmpty());
}

// The same account again: a refresh of its session changes nothing, a new session of it only
// moves the grounding scope (the cache emptied) and the capability revision; the connections stay.
TEST(MCPConnectionManagerState, aNewSessionOfTheSameAccountOnlyInvalidatesTheGroundingCache)
{
    // A reference to the session cache that `Config` shares, not a copy. What this test stores is
    // visible to other code in the process, so the last line clears it again.
    CredentialMemoryCache &sessions = Config::credentialCache();
    const KestromSession first { u"access-1"_s, u"refresh-1"_s, QDateTime::currentDateTimeUtc().addSecs(3600),
        u"ada@example.com"_s, std::nullopt, u"ada"_s };
    sessions.setKestromSession(first);
    const auto manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s) });
    Fixture::connect(*manager, u"notion"_s, { MCPTool { .name = u"search"_s } });
    const auto lease = manager->captureAccountLease();
    const quint64 revision = manager->accountContextRevision();
    // The key includes the grounding scope at the start. It stays right for each store below,
    // because just the last step moves the scope and it does so after its entry was stored.
    const QString cached = MCPResultCache::key(u"notion"_s, u"search"_s, u"q"_s, manager->groundingCache().scope());

    // A refresh changes the access token and keeps the refresh token. The second session changes
    // the refresh token too, and that is the difference the manager must treat as a new session.
    KestromSession refreshed = first;
    refreshed.accessToken = u"access-2"_s;
    KestromSession second = refreshed;
    second.refreshToken = u"refresh-2"_s;
    // The steps build on one another, so their order matters: the refresh is accepted against
    // `first`, which must still be the stored session at that point.
    const struct
    {
        const char *name;
        std::function<void()> change;
        bool invalidates;
    } steps[] = {
        { "no change", [] {}, false },
        { "a token refresh",
            [&] {
                // The refresh is accepted only against the expected session and its current
                // revision. The assertion sits in a lambda without a result, as a fatal check
                // needs, and a failure leaves just that lambda.
                ASSERT_TRUE(
                    sessions.acceptKestromSessionRefresh(refreshed, first, Config::kestromSessionSnapshot().revision));
            },
            false },
        { "a new session", [&] { sessions.setKestromSession(second); }, true },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // One entry is stored before each step, replacing the one with the same key. The count is
        // then 1 where nothing was invalidated and 0 after the new session.
        manager->groundingCache().store(cached, u"text"_s, u"notion"_s);
        const quint64 scope = manager->groundingCacheScope();
        const quint64 capability = manager->capabilityRevision.value();
        step.change();
        manager->handleAccountContextChanged();
        // Scope and capability revision are read afresh for every step, so the expected change is
        // 0, 0 and then 1, not a running total.
        EXPECT_EQ(manager->groundingCacheScope(), scope + (step.invalidates ? 1 : 0));
        EXPECT_EQ(manager->capabilityRevision.value(), capability + (step.invalidates ? 1 : 0));
        EXPECT_EQ(manager->groundingCache().entryCount(), step.invalidates ? 0 : 1);
        EXPECT_EQ(manager->accountContextRevision(), revision);
        EXPECT_TRUE(manager->isAccountCurrent(lease));
        EXPECT_TRUE(manager->state(u"notion"_s).isConnected());
    }
    sessions.setKestromSession(std::nullopt);
}

// A ledger that cannot be read leaves no generation, and the next evaluation of the same account
// takes the full path again, so the account becomes usable once the ledger can be read.
TEST(MCPConnectionManagerState, anAccountWithoutAGenerationIsActivatedAfreshAtTheNextEvaluation)
{
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setData(MCPTokenGenerationLedger::defaultsKey(), "not a ledger");
    auto tokens = std::make_shared<MCPTokenGenerationLedger>(defaults);
    // Waiting for the restore keeps construction from evaluating the account, so the revision
    // numbers below count just the calls made here.
    const auto manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .tokenGenerationLedger = tokens,
        .waitsForAccountRestore = true });
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->tokenGeneration(), std::nullopt);
    EXPECT_EQ(manager->accountContextRevision(), 1u);
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->accountContextRevision(), 2u) << "no generation: the full path again";

    // Removing the damaged entry is enough. The ledger reads the same store again at the next
    // activation, so neither the ledger nor the manager has to be made anew.
    defaults.removeObject(MCPTokenGenerationLedger::defaultsKey());
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->accountContextRevision(), 3u);
    ASSERT_NE(manager->tokenGeneration(), std::nullopt);
    EXPECT_NO_THROW(manager->captureAccountLease());
    manager->handleAccountContextChanged();
    EXPECT_EQ(manager->accountContextRevision(), 3u) << "now the same account keeps its context";
}

TEST(MCPConnectionManagerState, aStoredCredentialIsRetiredFirstAndDeletedLater)
{
    Ledgers ledgers;
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    MCPTokenAccountScope current = MCPTokenAccountScope::unavailable();
    // Starts with an unavailable account, so the first retirement has no namespace or generation
    // to work with and must report false without touching the ledgers.
    const auto manager = Fixture::make({ .scopeProvider = [&] { return current; },
        .tokenStore = keychain,
        .tokenGenerationLedger = ledgers.tokens,
        .providerGenerationLedger = ledgers.providers });
    // No namespace, no generation: nothing to retire.
    EXPECT_FALSE(manager->retireStoredCredential(u"notion"_s));

    current = MCPTokenAccountScope::account(u"ada"_s);
    manager->handleAccountContextChanged();
    const QString ns = *current.storageNamespace();
    // The key is computed for provider generation 0, the one in force before the retirement.
    // Afterwards the generation is 1, and a lookup for the server would use a different row.
    const auto row = MCPKeychainTokenStorage::accountKey(u"notion"_s, current, *manager->tokenGeneration(), 0);
    ASSERT_TRUE(row);
    keychain->set("token", *row);
    // Someone retired it already: false, and not even the connection revision moves.
    EXPECT_FALSE(manager->retireStoredCredential(u"notion"_s, std::nullopt, std::nullopt, std::nullopt, 7));
    EXPECT_EQ(manager->providerRevision(u"notion"_s), 0u);

    const quint64 scope = manager->groundingCacheScope();
    // The provider revision, the grounding scope and the ledger's generation each move by one
    // before the call returns. From that moment the old row can't be loaded, although its deletion
    // is still under way.
    EXPECT_TRUE(manager->retireStoredCredential(u"notion"_s));
    EXPECT_EQ(manager->providerRevision(u"notion"_s), 1u);
    EXPECT_EQ(manager->groundingCacheScope(), scope + 1);
    EXPECT_EQ(ledgers.providers->generation(ns, u"notion"_s), 1u);
    ASSERT_TRUE(settle([&] { return manager->runningProviderCredentialCleanups() == 0; }));
    EXPECT_FALSE(keychain->row(*row));
    EXPECT_TRUE(ledgers.providers->cleanupDebt().isEmpty());
}

TEST(MCPConnectionManagerState, cleanUpsOfOneDebtFormAChainAndAFailedOneKeepsItsDebt)
{
    AdaOnAKeychain ada;
    Ledgers &ledgers = ada.ledgers;
    const std::shared_ptr<InMemoryKeychainStore> &keychain = ada.keychain;
    const std::unique_ptr<MCPConnectionManager> &manager = ada.manager;
    const QString ns = *manager->tokenAccountScope().storageNamespace();
    const auto debt = ledgers.providers->retire(ns, u"notion"_s, u"mcp.token.v3.row"_s);
    ASSERT_TRUE(debt);
    keychain->set("token", u"mcp.token.v3.row"_s);
    // Makes the deletion of this one row fail, while other operations and other rows work as
    // usual.
    keychain->failOperation(InMemoryKeychainStore::Operation::remove, u"mcp.token.v3.row"_s);
    const auto failing = manager->scheduleProviderCredentialCleanup(debt->retiredCredential, {});
    // The second waits for the first and, after its failure, does not delete.
    const auto later = manager->scheduleProviderCredentialCleanup(debt->retiredCredential, {});
    EXPECT_FALSE(test::runAsync(failing.task->value()));
    // The keychain accepts deletions again from here. The second clean-up still yields false,
    // because its result depends on the one before it.
    keychain->clearFailures();
    EXPECT_FALSE(test::runAsync(later.task->value()));
    EXPECT_TRUE(keychain->row(u"mcp.token.v3.row"_s));
    // There is nothing to wait for, as the point is that nothing more happens. The loop runs for a
    // short time so that late work would have a chance to show itself.
    settle([] { return false; }, 50);
    EXPECT_EQ(ledgers.providers->cleanupDebt().size(), 1) << "attempted again at the next start";
    // Two clean-ups were scheduled for the same credential, but they count as one chain. The chain
    // stays listed after its failure, which leaves the debt in the ledger.
    EXPECT_EQ(manager->runningProviderCredentialCleanups(), 1);

    // A generation retirement in the same situation still clears the rows, and yields false.
    const MCPTokenGenerationLedger::RetiredGeneration generation { ns, 41 };
    keychain->set("token", rowName(ns, 41, u"notion"_s));
    // Here the listing of rows fails, not a deletion. A retirement has to list the rows under the
    // generation's prefix first, so the first attempt can't delete anything.
    keychain->failOperation(InMemoryKeychainStore::Operation::accounts);
    manager->scheduleCredentialRetirement(generation, {});
    settle([] { return false; }, 200);
    keychain->clearFailures();
    manager->scheduleCredentialRetirement(generation, {});
    // One row is left: the provider credential whose deletion failed earlier. The row of
    // generation 41 is gone, so the second attempt did its work despite the first one's failure.
    ASSERT_TRUE(settle([&] { return keychain->rows().size() == 1; }));
    EXPECT_EQ(manager->runningCredentialRetirements(), 1) << "the chain's result includes the failed one";
}

TEST(MCPConnectionManagerState, theToolInventoryReadsOnlyTheCachesAndDoesNotDependOnTheListOrder)
{
    // A fixed capture time, so that two documents built one after the other can be compared byte
    // for byte.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    // Builds a new manager for every call, with the same states and the catalog either as given or
    // reversed. The servers are in three different states: connected, connecting and failed.
    const auto build = [&](bool reversed) {
        auto manager = Fixture::make();
        QList<MCPServerDescriptor> catalog = MCPCatalog::builtIn();
        if (reversed)
            std::reverse(catalog.begin(), catalog.end());
        Fixture::setCatalog(*manager, catalog);
        Fixture::connect(*manager, u"notion"_s, { MCPTool { .name = u"search"_s, .description = u"Find pages."_s } });
        Fixture::setState(*manager, u"linear"_s, State::connecting());
        Fixture::setState(*manager, u"asana"_s, State::failed(u"The sign-in failed."_s));
        return manager->toolInventoryJSON(at);
    };
    const QByteArray document = build(false);
    // Equality of the raw bytes covers the order of the providers as well as their content, so the
    // inventory must sort by something other than the catalog's order.
    EXPECT_EQ(document, build(true));
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    EXPECT_EQ(root.value(u"capturedAt"_s).toString(), u"2026-01-01T00:00:00Z"_s);
    // Indexed by id, so the checks don't rely on positions in the array. A provider that is
    // missing gives an empty object here, and the comparisons on it then fail.
    QHash<QString, QJsonObject> providers;
    for (const QJsonValue &provider : root.value(u"providers"_s).toArray())
        providers.insert(provider[u"id"_s].toString(), provider.toObject());
    EXPECT_EQ(providers[u"notion"_s][u"connectionStatus"_s], u"connected"_s);
    EXPECT_EQ(providers[u"notion"_s][u"discoveryStatus"_s], u"complete"_s);
    EXPECT_EQ(providers[u"notion"_s][u"cachedToolCount"_s], 1);
    // Connection and discovery are reported separately. A server that is still connecting has its
    // discovery in progress, while one whose sign-in failed was not discovered and has no `tools`
    // entry at all.
    EXPECT_EQ(providers[u"linear"_s][u"discoveryStatus"_s], u"in_progress"_s);
    EXPECT_EQ(providers[u"asana"_s][u"connectionStatus"_s], u"failed"_s);
    EXPECT_EQ(providers[u"asana"_s][u"discoveryStatus"_s], u"not_discovered"_s);
    EXPECT_FALSE(providers[u"asana"_s].contains(u"tools"_s));
}

TEST(MCPConnectionManagerState, oneUnreadableStoredCustomServerLeavesTheOthersListed)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const auto server = [](const QString &id, const QString &endpoint) {
        QJsonObject object;
        object.insert(u"id"_s, id);
        object.insert(u"name"_s, QString(u"Wiki "_s + id));
        object.insert(u"endpoint"_s, endpoint);
        object.insert(u"symbol"_s, u"puzzlepiece.extension"_s);
        object.insert(u"isCustom"_s, true);
        object.insert(u"keywords"_s, QJsonArray());
        return object;
    };
    // Four entries: the first and last are complete, the second has nothing but an id, and the
    // third has a plain http endpoint. Two must be listed, in the order they were stored.
    QJsonArray stored { server(u"custom-aaaaaaaa"_s, u"https://wiki.example.com/mcp"_s),
        QJsonObject { { u"id"_s, u"custom-broken"_s } },
        server(u"custom-cccccccc"_s, u"http://plain.example.com/mcp"_s),
        server(u"custom-dddddddd"_s, u"https://docs.example.com/mcp"_s) };
    defaults.setData(u"mcp.customServers"_s, QJsonDocument(stored).toJson(QJsonDocument::Compact));
    MCPConnectionManager::Dependencies dependencies;
    dependencies.tokenStore = std::make_shared<InMemoryKeychainStore>();
    dependencies.defaults = defaults;
    MCPConnectionManager manager(std::move(dependencies));
    QStringList ids;
    for (const MCPServerDescriptor &custom : manager.customServers.value())
        ids << custom.id;
    // The undecodable one and the one without https are left out; the stored list is untouched.
    EXPECT_EQ(ids, (QStringList { u"custom-aaaaaaaa"_s, u"custom-dddddddd"_s }));
    // Custom servers follow the catalog in the combined list, so the last stored one that could be
    // read is also the last overall.
    EXPECT_EQ(manager.servers().last().id, u"custom-dddddddd"_s);
    // Leaving an entry out of the list must not remove it from storage; all four are still there
    // after loading.
    EXPECT_EQ(QJsonDocument::fromJson(*defaults.data(u"mcp.customServers"_s)).array().size(), 4);
}

TEST(MCPConnectionManagerState, aCustomServerIsValidatedStoredAndLeavesOnlyOnceItsCredentialIsRetired)
{
    UserDefaults defaults = UserDefaults::inMemory();
    MCPTokenAccountScope current = MCPTokenAccountScope::account(u"ada"_s);
    const auto manager = Fixture::make({ .scopeProvider = [&] { return current; }, .defaults = defaults });
    // An endpoint without https is refused, and the check that follows shows that a refusal writes
    // nothing, not even an empty list.
    EXPECT_EQ(manager->addCustomServer(u"Wiki"_s, u"http://wiki.example.com/mcp"_s), std::nullopt);
    EXPECT_FALSE(defaults.data(u"mcp.customServers"_s));
    // The name is trimmed, and a client id made of spaces counts as none given. A real id is
    // trimmed as well: " client-1 \n" becomes "client-1".
    const auto spaces = manager->addCustomServer(u" Wiki "_s, u"https://wiki.example.com/mcp"_s, u"   "_s);
    const auto padded = manager->addCustomServer(u"Docs"_s, u"https://docs.example.com/mcp"_s, u" client-1 \n"_s);
    ASSERT_TRUE(spaces && padded);
    EXPECT_TRUE(QRegularExpression(u"^custom-[0-9a-f]{8}$"_s).match(spaces->id).hasMatch()) << spaces->id.toStdString();
    EXPECT_EQ(spaces->name, u"Wiki"_s);
    EXPECT_EQ(spaces->fixedPublicClientID, std::nullopt);
    EXPECT_EQ(padded->fixedPublicClientID, u"client-1"_s);
    EXPECT_EQ(QJsonDocument::fromJson(*defaults.data(u"mcp.customServers"_s)).array().size(), 2);

    // Nothing can be retired while the account is unavailable: the server stays.
    current = MCPTokenAccountScope::unavailable();
    // The account must be evaluated as unavailable before the removal. Its credential row couldn't
    // be named then, so removing the server would leave a token behind that nothing refers to.
    manager->handleAccountContextChanged();
    manager->removeCustomServer(spaces->id);
    EXPECT_EQ(manager->customServers->size(), 2);

    current = MCPTokenAccountScope::account(u"ada"_s);
    manager->handleAccountContextChanged();
    manager->removeCustomServer(spaces->id);
    // The server leaves the list during the call, but the retirement of its credential is seen
    // later as a provider revision of 1, so that is waited for.
    ASSERT_EQ(manager->customServers->size(), 1);
    EXPECT_EQ(manager->customServers->first().id, padded->id);
    EXPECT_TRUE(test::waitUntil([&] { return manager->providerRevision(spaces->id) == 1u; }))
        << "its credential was retired";
    EXPECT_EQ(QJsonDocument::fromJson(*defaults.data(u"mcp.customServers"_s)).array().size(), 1);
    // An id that isn't in the list changes nothing; the other server stays.
    manager->removeCustomServer(u"custom-00000000"_s);
    EXPECT_EQ(manager->customServers->size(), 1);
}

// A keychain whose deletes (and, when asked, reads) wait until the test lets them go.
class HeldKeychain final : public KeychainStore
{
public:
    // Deletions are held in either case. Holding reads as well is a choice, since a test that
    // first loads the saved sign-ins would otherwise block before it reached its deletions.
    explicit HeldKeychain(bool holdsReads = false)
        : holdsReads(holdsReads)
    { }
    KeychainReadResult read(const QString &key) const override
    {
        if (holdsReads)
            hold();
        return rows.read(key);
    }
    bool set(const QByteArray &data, const QString &key) override { return rows.set(data, key); }
    bool remove(const QString &key) override
    {
        // Waits before it touches the store, so a row is still present for as long as its deletion
        // is counted as waiting.
        hold();
        return rows.remove(key);
    }
    std::optional<QStringList> accounts(const QString &prefix) const override { return rows.accounts(prefix); }
    // Locks the same mutex as `hold`, because the test thread asks while worker threads enter and
    // leave the wait.
    int waitingCalls()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    // Lets go for good: `holding` is never set again, so calls already waiting continue and later
    // ones pass without stopping.
    void release()
    {
        std::lock_guard lock(mutex);
        holding = false;
        released.notify_all();
    }
    // Public so that a test can seed and read rows directly, without going through the calls that
    // wait.
    InMemoryKeychainStore rows;

private:
    void hold() const
    {
        // The count rises under the lock before the wait begins, so a test that sees it knows the
        // call has arrived. Waiting on the condition gives the mutex up, which lets `waitingCalls`
        // and `release` in.
        std::unique_lock lock(mutex);
        ++waiting;
        released.wait(lock, [&] { return !holding; });
        --waiting;
    }
    const bool holdsReads;
    // Mutable because `read` is a const operation of the keychain interface and may have to wait
    // too.
    mutable std::mutex mutex;
    mutable std::condition_variable released;
    bool holding = true;
    mutable int waiting = 0;
};

// The manager's own background work (a removed server's disconnect, the clean-up of older rows)
// ends with it while the keychain hangs, without waiting out its bound; the deletes still happen.
TEST(MCPConnectionManagerState, aManagerDestroyedWhileItsKeychainDeletesHangEndsAtOnceAndTheRowsStillGo)
{
    Ledgers ledgers;
    const auto keychain = std::make_shared<HeldKeychain>();
    auto manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .tokenStore = keychain,
        .tokenGenerationLedger = ledgers.tokens,
        .providerGenerationLedger = ledgers.providers });
    const std::optional<MCPServerDescriptor> wiki
        = manager->addCustomServer(u"Wiki"_s, u"https://wiki.example.com/mcp"_s);
    ASSERT_TRUE(wiki);
    // Worked out while the manager exists, since the key needs its account scope and token
    // generation. The row is checked after the manager is gone.
    const std::optional<QString> account
        = MCPKeychainTokenStorage::accountKey(wiki->id, manager->tokenAccountScope(), *manager->tokenGeneration(), 0);
    ASSERT_TRUE(account);
    const QString row = *account;
    ASSERT_TRUE(keychain->rows.set("token", row));
    ASSERT_TRUE(keychain->rows.set("old", u"mcp.token.wiki"_s));

    // Loading the saved sign-ins is what starts the clean-up of the older row. Reads aren't held
    // in this test, so the load completes while that deletion stays blocked.
    test::runAsync(manager->loadPersistedAuthorization());
    manager->removeCustomServer(wiki->id);
    ASSERT_TRUE(settle([&] { return keychain->waitingCalls() == 2; }))
        << "the older row's clean-up and the removed server's delete both wait";

    // Captured and cleared just before the manager ends, so a timeout message found in the log can
    // come from its destruction alone.
    test::CapturedLog log;
    test::CapturedLog::clear();
    // Both deletions are still blocked here. If the manager waited for them, its task scope would
    // reach its limit and log a timeout, and the absence of that message is what the next line
    // checks.
    manager.reset();
    EXPECT_FALSE(log.text().contains(u"task_scope_close_timeout"_s)) << qPrintable(log.text());

    // A released call leaves the wait before its delete lands, so settle on the rows themselves.
    keychain->release();
    EXPECT_TRUE(settle([&] {
        return keychain->waitingCalls() == 0 && keychain->rows.read(row).kind == KeychainReadResult::notFound
            && keychain->rows.read(u"mcp.token.wiki"_s).kind == KeychainReadResult::notFound;
    })) << "both deletes land once the keychain answers";
}

// The saved sign-ins an account change reloads are read in the manager's own work, which its end
// leaves at once while the keyring hangs; the read itself finishes afterwards.
TEST(MCPConnectionManagerState, aManagerDestroyedWhileTheNewAccountsSignInsAreReadEndsAtOnce)
{
    Ledgers ledgers;
    // Reads are held too, so the scan of saved sign-ins can be stopped in the middle.
    const auto keychain = std::make_shared<HeldKeychain>(true);
    MCPTokenAccountScope scope = MCPTokenAccountScope::account(u"ada"_s);
    auto manager = Fixture::make({ .scopeProvider = [&] { return scope; },
        .tokenStore = keychain,
        .tokenGenerationLedger = ledgers.tokens,
        .providerGenerationLedger = ledgers.providers });
    scope = MCPTokenAccountScope::account(u"grace"_s);
    manager->handleAccountContextChanged();
    // Waits until a read has really reached the keychain. Destroying the manager earlier could end
    // it before the scan began, and the test would prove nothing.
    ASSERT_TRUE(settle([&] { return keychain->waitingCalls() > 0; })) << "the new account's scan waits";

    test::CapturedLog log;
    test::CapturedLog::clear();
    manager.reset();
    EXPECT_FALSE(log.text().contains(u"task_scope_close_timeout"_s)) << qPrintable(log.text());
    // Released after the manager is gone, so the blocked read finishes without it. The wait for
    // zero keeps the test from ending while a call is still held.
    keychain->release();
    EXPECT_TRUE(settle([&] { return keychain->waitingCalls() == 0; }));
}

TEST(MCPConnectionManagerState, aFailedTokenDeleteRetiresTheCredentialAndDropsWhatItsConnectionBuilt)
{
    AdaOnAKeychain ada;
    Ledgers &ledgers = ada.ledgers;
    const std::shared_ptr<InMemoryKeychainStore> &keychain = ada.keychain;
    const std::unique_ptr<MCPConnectionManager> &manager = ada.manager;
    const auto storage = manager->tokenStorage(u"notion"_s);
    ASSERT_TRUE(storage && storage->account());
    // The same object must come back for the same server. The storage held here and the one a
    // connection uses then agree on whether the credential is retired.
    EXPECT_EQ(manager->tokenStorage(u"notion"_s), storage) << "one storage per key";
    Fixture::connect(*manager, u"notion"_s, {});
    Fixture::authorize(*manager, u"notion"_s);
    keychain->set("token", *storage->account());
    // Only the deletion of this token's row fails. Clearing the storage can then not remove the
    // token, and the manager must make it unusable in another way.
    keychain->failOperation(InMemoryKeychainStore::Operation::remove, *storage->account());
    storage->clear();
    const QString ns = *manager->tokenAccountScope().storageNamespace();
    // Clearing reports its failure later, through the event loop. A provider revision of 1 shows
    // that the manager answered it by retiring the credential.
    ASSERT_TRUE(settle([&] { return manager->providerRevision(u"notion"_s) == 1; }));
    EXPECT_FALSE(manager->authorizedServerIDs->contains(u"notion"_s));
    EXPECT_EQ(ledgers.providers->generation(ns, u"notion"_s), 1u) << "the failed row can never load again";
    EXPECT_EQ(ledgers.providers->cleanupDebt().size(), 1) << "its delete is attempted again at the next start";
}

TEST(MCPConnectionManagerState, aRequestWhoseAuthorizerIsGoneIsReplacedByTheBlockedRequest)
{
    // The modifier is given an empty reference, as if the authorizer had already been destroyed. A
    // request must then not go out to the server without its authorization.
    const auto modify = MCPConnectionManager::requestModifier({});
    const QNetworkRequest blocked = modify(QNetworkRequest(QUrl(u"https://mcp.example.com/mcp"_s)));
    // The address is replaced as a whole by one whose scheme belongs to no network protocol, and
    // the request still carries a transfer timeout of 60000 ms.
    EXPECT_EQ(blocked.url(), QUrl(u"brindove-oauth-blocked://request"_s));
    EXPECT_EQ(blocked.transferTimeout(), 60000);
}

// --- Persisted authorization ------------------------------------------------------------------

using test::CapturedLog;
using test::runAsync;

// The name is the id in capitals, so a message that shows a server's name can be told apart from
// one that shows its id, as with "LINEAR" below.
MCPServerDescriptor listedServer(const QString &id)
{
    MCPServerDescriptor server;
    server.id = id;
    server.name = id.toUpper();
    return server;
}

TEST(MCPConnectionManagerState, theLaunchScanFindsSavedSignInsOnceAndTellsDamagedOrUnreadableRows)
{
    const auto store = std::make_shared<InMemoryKeychainStore>();
    const auto providers = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);
    const auto manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .tokenStore = store,
        .providerGenerationLedger = providers });
    Fixture::setCatalog(*manager, { listedServer(u"notion"_s), listedServer(u"linear"_s), listedServer(u"slack"_s) });
    const MCPTokenAccountScope ada = manager->tokenAccountScope();
    // Builds the key a scan will look up, from the manager's token generation and the provider
    // ledger's generation for that server. Both are read at the time of the call.
    const auto row = [&](const QString &id) {
        return *MCPKeychainTokenStorage::accountKey(
            id, ada, *manager->tokenGeneration(), *providers->generation(*ada.storageNamespace(), id));
    };
    // A properly encoded token for one server, undecodable bytes for the second and no row for the
    // third: the scan has to tell these three cases apart.
    const QByteArray token = *MCPOAuthToken { .value = u"secret"_s, .tokenType = u"Bearer"_s }.encoded();
    ASSERT_TRUE(store->set(token, row(u"notion"_s)));
    ASSERT_TRUE(store->set("not a token", row(u"linear"_s)));

    // Not trusted at launch: nothing at all.
    runAsync(manager->loadPersistedAuthorization(false));
    EXPECT_FALSE(manager->persistedAuthorizationLoaded());

    CapturedLog log;
    CapturedLog::clear();
    // Saved before the scan, which must raise the revision by exactly one in total, not once for
    // each server it looked at.
    const quint64 capabilities = manager->capabilityRevision.value();
    bool healthy = false;
    manager->setCredentialBoundaryDidBecomeHealthy([&] { healthy = true; });
    // A QCoro task starts running when it is called, so both loads are under way before either is
    // awaited. The second has to join the running scan, and the log line must appear once.
    QCoro::Task<void> first = manager->loadPersistedAuthorization(true);
    QCoro::Task<void> joined = manager->loadPersistedAuthorization();
    runAsync(std::move(first));
    runAsync(std::move(joined));
    EXPECT_EQ(log.text().count(u"persisted grant scan candidates=3 found=notion corrupt=linear unavailable= "_s), 1)
        << "two callers, one scan: " << qPrintable(log.text());
    EXPECT_TRUE(manager->persistedAuthorizationLoaded());
    EXPECT_TRUE(healthy);
    EXPECT_EQ(manager->authorizedServerIDs.value(), QSet<QString> { u"notion"_s });
    EXPECT_EQ(manager->capabilityRevision.value(), capabilities + 1);
    // The raw bytes of the token are kept from the scan, so they equal what was stored.
    EXPECT_EQ(manager->restoredTokenData().value(u"notion"_s), token);
    EXPECT_EQ(manager->state(u"linear"_s),
        State::failed(u"The saved LINEAR credential is damaged. Disconnect it, then connect again."_s));
    // A server without a row is simply disconnected. An error state is kept for a row that exists
    // but can't be decoded.
    EXPECT_EQ(manager->state(u"slack"_s), State::disconnected());
}

TEST(MCPConnectionManagerState, aScanOverlappingAnAccountChangePublishesNothingAndTheNewAccountIsScannedAfresh)
{
    MCPTokenAccountScope current = MCPTokenAccountScope::account(u"ada"_s);
    const auto store = std::make_shared<InMemoryKeychainStore>();
    const auto providers = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);
    const auto manager = Fixture::make(
        { .scopeProvider = [&] { return current; }, .tokenStore = store, .providerGenerationLedger = providers });
    Fixture::setCatalog(*manager, { listedServer(u"notion"_s) });
    const MCPTokenAccountScope ada = manager->tokenAccountScope();
    // The old account gets a valid token, so a scan that published its result after the change
    // would show up as an authorized server.
    ASSERT_TRUE(store->set(*MCPOAuthToken { .value = u"secret"_s, .tokenType = u"Bearer"_s }.encoded(),
        *MCPKeychainTokenStorage::accountKey(u"notion"_s, ada, *manager->tokenGeneration(),
            *providers->generation(*ada.storageNamespace(), u"notion"_s))));

    // Started but not awaited, so the account changes while this load is still pending. Awaiting
    // it afterwards must complete normally, just without a result.
    QCoro::Task<void> stale = manager->loadPersistedAuthorization();
    current = MCPTokenAccountScope::account(u"bob"_s);
    manager->handleAccountContextChanged();
    runAsync(std::move(stale));
    EXPECT_TRUE(manager->authorizedServerIDs->isEmpty());
    EXPECT_TRUE(manager->restoredTokenData().isEmpty());
    // The change itself scans the new account, off the main thread.
    QElapsedTimer waited;
    waited.start();
    while (!manager->persistedAuthorizationLoaded() && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(manager->persistedAuthorizationLoaded());

    // Loading again for an account that is already loaded must leave the state as it is.
    runAsync(manager->loadPersistedAuthorization());
    EXPECT_TRUE(manager->persistedAuthorizationLoaded());
    EXPECT_TRUE(manager->authorizedServerIDs->isEmpty()) << "bob has no saved sign-in";

    // An account that cannot hold credentials counts as loaded without a scan.
    current = MCPTokenAccountScope::unavailable();
    manager->handleAccountContextChanged();
    CapturedLog log;
    CapturedLog::clear();
    runAsync(manager->loadPersistedAuthorization());
    EXPECT_TRUE(manager->persistedAuthorizationLoaded());
    // The log was cleared after the change, so a scan started by this load would be visible. The
    // loaded flag is set without one.
    EXPECT_FALSE(log.text().contains(u"persisted grant scan"_s)) << qPrintable(log.text());
}

// Counts the reads of each row; the rows themselves are kept in memory.
class ReadCountingKeychain final : public KeychainStore
{
public:
    KeychainReadResult read(const QString &key) const override
    {
        {
            // The lock covers the count alone and is released before the row is read. Reads can
            // come from a worker thread while the test asks for a count.
            std::lock_guard lock(mutex);
            ++counts[key];
        }
        return rows.read(key);
    }
    bool set(const QByteArray &data, const QString &key) override { return rows.set(data, key); }
    bool remove(const QString &key) override { return rows.remove(key); }
    std::optional<QStringList> accounts(const QString &prefix) const override { return rows.accounts(prefix); }
    int reads(const QString &key) const
    {
        std::lock_guard lock(mutex);
        // A key that was never read gives 0 and is not added to the table.
        return counts.value(key);
    }
    InMemoryKeychainStore rows;

private:
    mutable std::mutex mutex;
    mutable QHash<QString, int> counts;
};

// A scan of the old account's saved sign-ins that has not begun when the account changes never
// begins: none of that account's rows is read for the new one.
TEST(MCPConnectionManagerState, anAccountChangeCancelsTheOldAccountsScanBeforeItReadsARow)
{
    MCPTokenAccountScope current = MCPTokenAccountScope::account(u"ada"_s);
    const auto store = std::make_shared<ReadCountingKeychain>();
    const auto providers = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);
    const auto manager = Fixture::make(
        { .scopeProvider = [&] { return current; }, .tokenStore = store, .providerGenerationLedger = providers });
    Fixture::setCatalog(*manager, { listedServer(u"notion"_s) });
    const MCPTokenAccountScope ada = manager->tokenAccountScope();
    // Computed while "ada" is current; after the change the manager's generation belongs to the
    // other account and the key would be a different one.
    const QString adaRow = *MCPKeychainTokenStorage::accountKey(
        u"notion"_s, ada, *manager->tokenGeneration(), *providers->generation(*ada.storageNamespace(), u"notion"_s));
    // Written directly to the inner store. The row holds a valid token, so a read of it would have
    // something to find.
    ASSERT_TRUE(store->rows.set(*MCPOAuthToken { .value = u"secret"_s, .tokenType = u"Bearer"_s }.encoded(), adaRow));

    // The shared credential worker is held, so the scan is still queued when the account changes.
    std::promise<void> release;
    // A shared future can be copied into the posted work, which needs its own handle on the
    // signal.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(MCPConnectionManager::credentialWorker().post([released] { released.wait(); }));
    // The load begins here but its keychain work queues behind the blocked worker. The account
    // changes next and the worker is released last; in another order the scan might already have
    // read the row.
    QCoro::Task<void> stale = manager->loadPersistedAuthorization();
    current = MCPTokenAccountScope::account(u"bob"_s);
    manager->handleAccountContextChanged();
    release.set_value();
    runAsync(std::move(stale));
    EXPECT_TRUE(settle([&] { return manager->persistedAuthorizationLoaded(); }, 10'000));
    // Zero reads is the point: it isn't enough that the result is discarded, the old account's row
    // must not be touched at all.
    EXPECT_EQ(store->reads(adaRow), 0);
    EXPECT_TRUE(manager->authorizedServerIDs->isEmpty());
}

TEST(MCPConnectionManagerState, anAccountChangeLetsGoOfTheOldAccountsSessions)
{
    MCPTokenAccountScope current = MCPTokenAccountScope::account(u"ada"_s);
    const auto manager = Fixture::make({ .scopeProvider = [&] { return current; } });
    Fixture::setCatalog(*manager, { listedServer(u"notion"_s) });
    QNetworkAccessManager network;
    Fixture::connect(*manager, u"notion"_s, { MCPTool { .name = u"search"_s } });
    // A real client is attached because a connected state alone doesn't show whether a session
    // object is let go. It points at the local machine, and the test never sends anything through
    // it.
    Fixture::setClient(*manager, u"notion"_s, std::make_shared<MCPClient>(network, QUrl(u"http://127.0.0.1:9/mcp"_s)));
    ASSERT_TRUE(manager->hasLiveClient(u"notion"_s));

    current = MCPTokenAccountScope::account(u"bob"_s);
    manager->handleAccountContextChanged();
    EXPECT_FALSE(manager->hasLiveClient(u"notion"_s));
    try {
        // The call must be refused because the session is gone, with the code for a missing
        // connection. Had it been sent through the old client, it would have used the previous
        // account's session.
        runAsync(manager->callToolText(
            TaskContext(), listedServer(u"notion"_s), u"search"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
        ADD_FAILURE() << "a call went out on the old account's session";
    } catch (const MCPConnectionError &error) {
        EXPECT_EQ(error.code(), MCPConnectionError::Code::notConnected);
    }
}

} // namespace
} // namespace velmora
