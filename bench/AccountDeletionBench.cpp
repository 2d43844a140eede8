// The check that blocks recording and sign-out while an account deletion is pending, on the real
// keyring, against `secret-tool lookup` of one row (goal: at most twice as long, under 20 ms).
// Needs a reachable, unlocked Secret Service, as the keychain tests do:
//   dbus-run-session -- bash -c 'echo -n x | gnome-keyring-daemon --unlock --components=secrets;
//                                 build/bench/bench/bench_AccountDeletionBench'
#include "Config/AccountDeletionLedger.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Keychain/SystemKeychain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<SystemKeychain> keychain;

// Rows an install keeps beside the ledger (the session, the Google grant, provider keys): every
// ledger read lists them all, since no other ledger row may hide among them.
void keepOtherRows(int count)
{
    static int kept = 0;
    for (; kept < count; ++kept)
        keychain->set(QByteArray(200, 'x'), u"bench.other.%1"_s.arg(kept));
    for (; kept > count; --kept)
        keychain->remove(u"bench.other.%1"_s.arg(kept - 1));
}

bool reachable(benchmark::State &state)
{
    if (keychain->accounts(QString()))
        return true;
    state.SkipWithError("no unlocked Secret Service on the session bus");
    return false;
}

// A ledger of `owners` records, the first owner's the one checked.
void storeLedger(int owners)
{
    AccountDeletion::Ledger ledger;
    for (int i = 0; i < owners; ++i) {
        AccountDeletion::PersistedRecord record;
        record.ownerID = u"account:user-%1"_s.arg(i);
        record.idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        record.replayToken = u"bearer-%1"_s.arg(i);
        record.sessionProof = QString(64, u'a');
        record.phase = AccountDeletion::Phase::ambiguous;
        ledger.recordsByOwnerDigest.insert(AccountDeletion::ownerDigest(record.ownerID), record);
    }
    keychain->set(ledger.encoded(), AccountDeletion::rowKey());
}

void BM_PendingDeletionCheck(benchmark::State &state)
{
    if (!reachable(state))
        return;
    storeLedger(int(state.range(0)));
    keepOtherRows(int(state.range(1)));
    for (auto _ : state) {
        const AccountDeletion::PendingCheck check = AccountDeletion::hasPendingAttempt(u"account:user-0"_s, *keychain);
        if (check.kind != AccountDeletion::PendingCheck::pending)
            state.SkipWithError("the ledger did not read as pending");
        benchmark::DoNotOptimize(check);
    }
}
BENCHMARK(BM_PendingDeletionCheck)
    ->ArgNames({ "records", "otherRows" })
    ->Args({ 1, 2 })
    ->Args({ 1, 12 })
    ->Args({ 64, 12 })
    ->Unit(benchmark::kMillisecond);

// The same row through the keychain store alone: one search and one secret, no listing.
void BM_LedgerRowRead(benchmark::State &state)
{
    if (!reachable(state))
        return;
    storeLedger(1);
    keepOtherRows(12);
    for (auto _ : state)
        benchmark::DoNotOptimize(keychain->read(AccountDeletion::rowKey()));
}
BENCHMARK(BM_LedgerRowRead)->Unit(benchmark::kMillisecond);

// The listing every ledger read starts with (it sees each row of the credential service).
void BM_CredentialListing(benchmark::State &state)
{
    if (!reachable(state))
        return;
    storeLedger(1);
    keepOtherRows(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(keychain->accounts(AccountDeletion::rowPrefix()));
}
BENCHMARK(BM_CredentialListing)->ArgName("otherRows")->Arg(2)->Arg(12)->Unit(benchmark::kMillisecond);

// The reference: the command-line tool's lookup of the same row, a process per lookup.
void BM_SecretToolLookup(benchmark::State &state)
{
    if (!reachable(state))
        return;
    storeLedger(1);
    keepOtherRows(12);
    const QStringList arguments { u"lookup"_s, u"service"_s, KeychainNaming::service(), u"account"_s,
        KeychainNaming::fullAccountName(keychain->accountNamespace(), AccountDeletion::rowKey()) };
    for (auto _ : state) {
        QProcess tool;
        tool.start(u"secret-tool"_s, arguments);
        if (!tool.waitForFinished(10'000) || tool.exitCode() != 0 || tool.readAllStandardOutput().isEmpty()) {
            state.SkipWithError("secret-tool lookup failed");
            break;
        }
    }
}
BENCHMARK(BM_SecretToolLookup)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    keychain = std::make_unique<SystemKeychain>(u"com.brindove.bench."_s + QUuid::createUuid().toString(QUuid::Id128));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const auto keys = keychain->accounts(QString())) {
        for (const QString &key : *keys)
            keychain->remove(key);
    }
    keychain.reset();
    return 0;
}
