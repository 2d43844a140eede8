/*
 * Runs the blind-spot scan's context builders against a real store, by adapting the store to the
 * two inputs they take. One helper copies the local sources out of the store for localContext; the
 * other wraps the store's operations in callbacks that groundedContext calls while it runs. Both
 * tests seed state through the seam functions first, because the helpers read whatever the store
 * holds at that moment. The results are then checked in the returned text and in the developer
 * trace kept by the store.
 */
#include "../AppStateTestFixture.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpotScanContext.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Executor.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::appstate;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// How the store hands a scan its sources: the binding the scan run's context callback uses.
BlindSpotLocalSources storeLocalSources(const AppState &store)
{
    // localContext is handed no account to compare owners with, so the files have to be filtered
    // for the signed-in account before they are put in here.
    return BlindSpotLocalSources {
        .agenda = store.assistant().callAgenda.value(),
        .decisions = store.decisionLedger().ledgerDecisions().value(),
        .notes = store.contextState().contextNotes.value(),
        .files = store.accountScope().safeContextFiles(),
        .folders = store.accountScope().visibleContextFolders(),
    };
}

// Every callback holds the store by reference, so the store must outlive the returned access and
// any read still running on it. Gaps, connector state and currency are asked for at each call,
// which lets a read notice a change made while it was suspended.
BlindSpotGroundingAccess storeGroundingAccess(AppState &store)
{
    return BlindSpotGroundingAccess {
        .runIsCurrent = [&store](const BlindSpotRunIdentity &run) { return store.liveWatches().blindSpotRunIsCurrent(run); },
        .account = AccountModelAccess {
            .captureAccount = [&store](bool includeMCP) { return store.accountScope().captureOperationContext(includeMCP); },
            .accountIsCurrent =
                [&store](const AccountOperationContext &context, bool requireGroundingScope) {
                    return store.accountScope().operationContextIsCurrent(context, requireGroundingScope);
                },
            // No managed token: the scan's connector reads need none, whichever route its model takes.
            .captureLease =
                [&store](TaskContext context, AccountOperationContext account) {
                    return store.modelAccess().captureLease(std::move(context), std::move(account), false);
                },
            .leaseIsCurrent =
                [&store](const AccountBoundModelLease &lease) { return store.accountScope().modelLeaseIsCurrent(lease); },
            .gateway = {},
        },
        .readSnippets =
            [&store](TaskContext context, PromptWorkflow workflow, QString probeID, QString query, int maxSources,
                AccountOperationContext account, AccountBoundModelLease lease) {
                // The -1, false and nullptr are fixed here because readSnippets has no parameters
                // for them; a scan chooses just the workflow, probe, query, source limit, account
                // and lease.
                return store.grounding().groundingSnippets(std::move(context), std::move(workflow), std::move(probeID),
                    std::move(query), -1, maxSources, false, std::move(account), std::move(lease), nullptr);
            },
        .connectorGaps = [&store] { return store.grounding().connectorGaps().value(); },
        .linkedDocumentGaps = [&store] { return store.grounding().linkedDocumentGaps().value(); },
        .ledgerGap = [&store] { return store.grounding().ledgerGap().value(); },
        .connectorState = [&store]() -> std::optional<BlindSpotConnectorStamp> {
            // The stamp pairs the manager's identity with its cache scope, so both a replaced
            // manager and a re-scoped one differ from a stamp taken earlier.
            if (const MCPConnectionManager *manager = store.assistant().mcp.data())
                return BlindSpotConnectorStamp { manager->objectIdentity(), manager->groundingCacheScope() };
            // No manager is a state of its own, unequal to any stamp.
            return std::nullopt;
        },
        .changeTrace =
            [&store](const BlindSpotRunIdentity &run, const std::function<void(BlindSpotDevTrace &)> &change) {
                store.liveWatches().mutateBlindSpotDevTrace(run, change);
            },
        .clock = store.storeClockRef(),
        .packingExecutor = nullptr,
    };
}

class BlindSpotScanContextStore : public StoreFixture
{
};

TEST_F(BlindSpotScanContextStore, theStoreHandsTheScanItsAgendaNotesAndAccountSafeFiles)
{
    // The last field marks an item as done: "Pricing" is still open and must appear, "Intro" must
    // not.
    seam::setCallAgenda(*state, CallAgenda { { { 0, u"Pricing"_s, false }, { 1, u"Intro"_s, true } } });
    seam::setContextNotes(*state, u"Bring the discount table"_s);
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = u"Brief"_s;
    file.text = u"Acme wants SSO"_s;
    file.origin = ImportedContextOrigin::local;
    // Another account's workspace file never reaches the scan.
    ImportedContextFile foreign = file;
    // The copy keeps the brief's id and text, so only its name can show that it got through.
    foreign.name = u"Foreign"_s;
    foreign.origin = ImportedContextOrigin::googleWorkspace;
    foreign.accountOwnerNamespace = u"someone-else"_s;
    // The foreign file stands first: if it passed the filter it would also come between the notes
    // and the brief and break the exact text expected below.
    seam::setContextFiles(*state, { foreign, file });

    const QString context = BlindSpotScanContext::localContext(storeLocalSources(*state), u"pricing"_s, 6000);
    EXPECT_TRUE(context.startsWith(u"<<<UNTRUSTED_CONNECTED_APP_DATA>>>\n"_s)) << context.toStdString();
    EXPECT_TRUE(context.contains(
        u"\nAgenda still open:\n- Pricing\n\nNotes:\nBring the discount table\n\nBrief:\nAcme wants SSO\n"_s));
    EXPECT_FALSE(context.contains(u"Foreign"_s));
    // The expected reason follows the store's own setting, so this holds whichever default the
    // setting has. No app is connected here, so there is a reason in both cases.
    EXPECT_EQ(BlindSpotScanContext::opportunityUnavailableReason(
                  state->assistant().mcp.data(), state->assistant().useConnectedAppsInPrompts.value()),
        state->assistant().useConnectedAppsInPrompts.value()
            ? u"Connect an app to compare its context with this call."_s
            : u"Turn on connected-app context to find missed opportunities."_s);
}

TEST_F(BlindSpotScanContextStore, aReadOfNoConnectedAppGivesNothingAndLeavesAnEmptyTraceRow)
{
    // The status is set before the identity is read, so the identity names the run as the store
    // sees it while recording.
    seam::setStatus(*state, RecordingStatus::recording);
    const BlindSpotRunIdentity identity { state->liveWatches().blindSpotGeneration(),
        state->contextState().currentSessionID };
    BlindSpotDevTrace trace;
    trace.generation = identity.generation;
    // The trace spells the session ID in upper case without braces, so the identity's UUID is
    // converted to the same form.
    trace.sessionID = identity.sessionID.toString(QUuid::WithoutBraces).toUpper();
    seam::setLastSyntheticBlindSpotTrace(*state, trace);

    // With no explicit query, the query is built from the goal and the transcript window.
    const std::optional<QString> grounded = runAsync(BlindSpotScanContext::groundedContext(TaskContext(),
        storeGroundingAccess(*state), u"Renew Acme"_s, u"[mic] pricing"_s, { u"risks"_s }, identity, std::nullopt));
    EXPECT_EQ(grounded, std::nullopt);
    const std::optional<BlindSpotDevTrace> &after = state->assistant().lastSyntheticBlindSpotTrace;
    ASSERT_TRUE(after);
    ASSERT_EQ(after->connectorWorkflows.size(), 1);
    EXPECT_EQ(after->connectorWorkflows[0].outcome, u"empty"_s);
    // Both stamps are set even though the read returned nothing: an empty read is a finished one.
    EXPECT_TRUE(after->connectorStartedAt && after->connectorCompletedAt);

    // A run of another generation reads nothing at all.
    const BlindSpotRunIdentity stale { identity.generation + 1, identity.sessionID };
    // Only the generation differs from the run above, with the same session. The row count staying
    // at 1 shows that the read stopped before it traced anything.
    EXPECT_EQ(runAsync(BlindSpotScanContext::groundedContext(
                  TaskContext(), storeGroundingAccess(*state), u"g"_s, u"t"_s, { u"risks"_s }, stale, std::nullopt)),
        std::nullopt);
    EXPECT_EQ(state->assistant().lastSyntheticBlindSpotTrace->connectorWorkflows.size(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID
