// The launch's restore of the stored Google grant and account session, with what it costs the main
// thread: building the store, the restore's start (up to the keyring read it hands to a worker) and
// the longest gap of a 1 ms main-thread timer until the restore ends, and the keychain calls made
// on the main thread meanwhile. Goal: over the real keyring, unlocked or locked, no keychain call on
// the main thread and each figure under 5 ms above the same restore over an in-memory keychain in
// the same run (Arg 0). Needs a reachable, unlocked Secret Service whose
// password is in VELMORA_TEST_KEYRING_PASSWORD (the locked case unlocks it again):
//   dbus-run-session -- bash -c 'echo -n x | gnome-keyring-daemon --unlock --components=secrets;
//     VELMORA_TEST_KEYRING_PASSWORD=x build/bench/bench/bench_LaunchRestoreBench'
#include "AppState/AppState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Platform/Settings/UserDefaults.h"
#include "StoreBenchMain.h"
#include "support/RequiredPeers.h"
#include "support/SecretServiceBus.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

enum Keychain { inMemory, keyringUnlocked, keyringLocked };

// The keychain as the store sees it, counting the calls made on the main thread while `watching`.
class MainThreadCalls final : public KeychainStore
{
public:
    explicit MainThreadCalls(std::shared_ptr<KeychainStore> keychain)
        : m_keychain(std::move(keychain))
    { }

    KeychainReadResult read(const QString &key) const override
    {
        note();
        return m_keychain->read(key);
    }
    bool set(const QByteArray &data, const QString &key) override
    {
        note();
        return m_keychain->set(data, key);
    }
    bool remove(const QString &key) override
    {
        note();
        return m_keychain->remove(key);
    }
    std::int32_t setReportingStatus(const QByteArray &data, const QString &key) override
    {
        note();
        return m_keychain->setReportingStatus(data, key);
    }
    std::int32_t removeReportingStatus(const QString &key) override
    {
        note();
        return m_keychain->removeReportingStatus(key);
    }
    std::optional<QStringList> accounts(const QString &prefix) const override
    {
        note();
        return m_keychain->accounts(prefix);
    }
    bool isSystemKeychain() const override { return m_keychain->isSystemKeychain(); }

    std::atomic<bool> watching = false;
    mutable std::atomic<int> calls = 0;

private:
    void note() const
    {
        if (watching && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++calls;
    }

    std::shared_ptr<KeychainStore> m_keychain;
};

double millisecondsOf(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_LaunchRestore(benchmark::State &state)
{
    const auto kind = Keychain(state.range(0));
    test::SecretServiceBus bus;
    const QByteArray password = qgetenv("VELMORA_TEST_KEYRING_PASSWORD");
    if (kind != inMemory && !bus.unavailableReason().isEmpty()) {
        state.SkipWithError("no unlocked Secret Service on the session bus");
        return;
    }
    if (kind == keyringLocked && password.isNull()) {
        state.SkipWithError("VELMORA_TEST_KEYRING_PASSWORD is not set");
        return;
    }
    const std::shared_ptr<KeychainStore> keychain = kind == inMemory
        ? std::shared_ptr<KeychainStore>(std::make_shared<InMemoryKeychainStore>())
        : std::make_shared<SystemKeychain>(u"com.brindove.bench.launch"_s);
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    KestromSession session;
    session.accessToken = u"at-1"_s;
    session.refreshToken = u"rt-1"_s;
    session.accessExpiry = QDateTime::currentDateTimeUtc().addYears(1);
    session.email = u"u-1@example.com"_s;
    session.userID = u"u-1"_s;

    double construct = 0, start = 0, longestStall = 0;
    int mainThreadCalls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
        if (!Config::setKestromSession(session, *keychain, persistence)
            || !Config::setFreshGoogleGrant(
                GoogleTokens { u"ya29.a"_s, u"1//rt"_s, QDateTime::currentDateTimeUtc().addSecs(3600) }, u"u-1"_s,
                QSet<QString> { u"calendar"_s }, 8, *keychain,
                Config::credentialCache().revisions().googleLifecycleRevision)) {
            state.SkipWithError("the earlier run's rows could not be stored");
            return;
        }
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
        if (kind == keyringLocked && !bus.lockDefaultCollection()) {
            state.SkipWithError("the keyring could not be locked");
            return;
        }
        state.ResumeTiming();

        QElapsedTimer wall;
        wall.start();
        AppStateDependencies dependencies;
        const auto watched = std::make_shared<MainThreadCalls>(keychain);
        watched->watching = true;
        dependencies.credentialStore = watched;
        dependencies.kestromSessionPersistence = persistence;
        auto store = std::make_unique<AppState>(std::move(dependencies));
        construct += millisecondsOf(wall);

        QElapsedTimer sinceTick;
        sinceTick.start();
        double stall = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            stall = std::max(stall, millisecondsOf(sinceTick));
            sinceTick.restart();
        });
        heartbeat.start();
        QElapsedTimer started;
        started.start();
        QCoro::Task<bool> restore = store->launchRestore().loadPersistedConnectionState();
        start += millisecondsOf(started);
        const bool applied = QCoro::waitFor(std::move(restore));
        stall = std::max(stall, millisecondsOf(sinceTick));
        heartbeat.stop();
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        longestStall = std::max(longestStall, stall);
        watched->watching = false;
        mainThreadCalls += watched->calls;

        state.PauseTiming();
        const bool expected = kind == keyringLocked ? !applied
                && store->contextState().lastError.value() == appstate::LaunchRestore::credentialsUnavailableText()
                                                    : applied && store->googleWorkspace().connected().value();
        store.reset();
        if (kind == keyringLocked && !bus.unlockDefaultCollection(password))
            state.SkipWithError("the keyring could not be unlocked again");
        else if (!expected)
            state.SkipWithError("the restore did not end as expected");
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["constructMs"] = construct / runs;
    state.counters["startMs"] = start / runs;
    state.counters["longestStallMs"] = longestStall;
    state.counters["mainThreadKeychainCalls"] = mainThreadCalls;
    if (const auto keys = keychain->accounts(QString()); keys && kind != inMemory)
        for (const QString &key : *keys)
            keychain->remove(key);
}
BENCHMARK(BM_LaunchRestore)
    ->ArgName("keychain")
    ->Arg(inMemory)
    ->Arg(keyringUnlocked)
    ->Arg(keyringLocked)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The tests' Secret Service client asks this only of a missing service, which the benchmark reports
// itself.
bool velmora::test::peersRequired()
{
    return false;
}

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
