/*
 * Mirrors parts of the store into bindable properties for views and passes the views' commands
 * back to it. Data flows one way: a watched store property changes, the coalescer calls refresh(),
 * and refresh() copies the current values into the facade. Commands do not touch the mirrored
 * properties; their effect shows once the store has changed and a refresh has run. A few answers,
 * such as the fact-check setting, the opportunity reason and the clock, are read from the store on
 * request and are not mirrored.
 */
#include "SignalCardsFacade.h"

#include "AppState/AppState.h"
#include "AppState/BlindSpots/BlindSpotScanContext.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Platform/Async/Clock.h"

namespace velmora {

SignalCardsFacade::SignalCardsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // This list has to cover what refresh() reads. A store property read there but not watched
    // here would stay stale in the facade until some other watched property changed.
    m_changes->watch(store.assistant().suggestions);
    m_changes->watch(store.assistant().signalLedger);
    m_changes->watch(store.assistant().suggestionsSnoozedThisCall);
    m_changes->watch(store.liveWatches().blindSpotsEnabled());
    m_changes->watch(store.assistant().blindSpotScanInFlight);
    m_changes->watch(store.assistant().blindSpotFailureMessage);
    m_changes->watch(store.recording().status());
    m_changes->watch(store.assistant().blindSpotLoopRunning);
    m_changes->watch(store.assistant().opportunityIsRunning);
    m_changes->watch(store.assistant().opportunityStatusMessage);
    m_changes->watch(store.assistant().lastEmptyBlindSpotScanAt);
    m_changes->watch(store.blindSpots().scanDelay());
    m_changes->watch(store.workspace().callAnalysisProfile());
    // refresh() does not read the goal, title and suggested goal directly. It calls
    // effectiveCallGoal(), which is a method and not a watched property, so these three are
    // watched for its sake.
    m_changes->watch(store.assistant().callGoal);
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.assistant().suggestedGoal);
    m_changes->watch(store.assistant().rhetoricNote);
    m_changes->watch(store.assistant().facilitationNote);
    m_changes->watch(store.factCheck().checking());
    m_changes->watch(store.factCheck().sheetShown());
    m_changes->watch(store.factCheck().claims());
    m_changes->watch(store.factCheck().error());
    m_changes->watch(store.factCheck().search());
    // Watching reports later changes, so this first call gives the properties the store's present
    // values before a view reads them.
    refresh();
}

SignalCardsFacade::~SignalCardsFacade() = default;

void SignalCardsFacade::refresh()
{
    // All values of one pass go through this single batch, and each pass copies everything,
    // whichever property caused it.
    PropertyBatch batch;
    batch.set(m_suggestions, m_store.assistant().suggestions.value());
    // The ids and the count are taken from one copy of the set, so they agree within a pass: three
    // unseen ids give a count of 3.
    const QSet<QUuid> unseen = m_store.assistant().signalLedger.value().unseen;
    batch.set(m_unseenSuggestionIDs, unseen);
    batch.set(m_unseenSignalCount, int(unseen.size()));
    batch.set(m_suggestionsSnoozed, m_store.assistant().suggestionsSnoozedThisCall.value());
    batch.set(m_blindSpotsEnabled, m_store.liveWatches().blindSpotsEnabled().value());
    batch.set(m_blindSpotScanInFlight, m_store.assistant().blindSpotScanInFlight.value());
    // A missing message becomes an empty string, so views test for emptiness and not for an
    // optional.
    batch.set(m_blindSpotFailureMessage, m_store.assistant().blindSpotFailureMessage.value().value_or(QString()));
    const AppStateAssistantState &assistant = m_store.assistant();
    // The watch's fields travel as one value, so a view never combines a new loop state with an
    // old note. It also means that a change to one field, such as the scan delay, replaces the
    // whole state and is announced through liveWatchChanged.
    batch.set(m_liveWatch,
        LiveWatchState { .recording = m_store.recording().status().value().kind == appstate::RecordingStatus::recording,
            .loopRunning = assistant.blindSpotLoopRunning.value(),
            .opportunityIsRunning = assistant.opportunityIsRunning.value(),
            .mode = m_store.workspace().callAnalysisProfile().value().mode,
            .opportunityStatusMessage = assistant.opportunityStatusMessage.value(),
            .lastEmptyScanAt = assistant.lastEmptyBlindSpotScanAt.value(),
            .scanDelay = m_store.blindSpots().scanDelay().value(),
            .effectiveCallGoal = assistant.effectiveCallGoal(),
            .rhetoricNote = assistant.rhetoricNote.value(),
            .facilitationNote = assistant.facilitationNote.value() });
    const appstate::FactCheck &check = m_store.factCheck();
    batch.set(m_factChecking, check.checking().value());
    batch.set(m_showFactCheck, check.sheetShown().value());
    batch.set(m_factClaims, check.claims().value());
    batch.set(m_factCheckError, check.error().value().value_or(QString()));
    batch.set(m_factCheckSearch, check.search().value());
    // Kept apart from the text because the flattening above loses a distinction: an error holding
    // an empty string gives an empty factCheckError but a true factCheckFailed.
    batch.set(m_factCheckFailed, check.error().value().has_value());
}

HeadsUpWatch::Inputs SignalCardsFacade::headsUpInputs() const
{
    const LiveWatchState watch = liveWatch();
    // Read once and used for two fields, so they cannot disagree. With the setting off and three
    // claims present, both hasFactClaims and factCheckDuringCalls are false.
    const bool factCheck = factCheckDuringCalls();
    return HeadsUpWatch::Inputs { .recording = watch.recording,
        .blindSpotsEnabled = blindSpotsEnabled(),
        .snoozed = suggestionsSnoozed(),
        .loopRunning = watch.loopRunning,
        .scanInFlight = blindSpotScanInFlight(),
        .hasSuggestions = !m_suggestions.value().isEmpty(),
        .hasRhetoricNote = !watch.rhetoricNote.isEmpty(),
        .hasFacilitationNote = !watch.facilitationNote.isEmpty(),
        // The claims are not consulted while the setting is off.
        .hasFactClaims = factCheck && !m_factClaims.value().isEmpty(),
        .factCheckDuringCalls = factCheck,
        .mode = watch.mode,
        .opportunityIsRunning = watch.opportunityIsRunning };
}

bool SignalCardsFacade::factCheckDuringCalls() const
{
    return Config::factCheckDuringCallsEnabled(m_store.userDefaults());
}

std::optional<QString> SignalCardsFacade::opportunityUnavailableReason() const
{
    // Neither the connected-apps manager nor this switch is watched in the constructor, so a
    // change in them triggers no refresh. Callers have to ask again when they need a current
    // answer.
    return appstate::BlindSpotScanContext::opportunityUnavailableReason(
        m_store.assistant().mcp.data(), m_store.assistant().useConnectedAppsInPrompts.value());
}

QDateTime SignalCardsFacade::now() const
{
    return m_store.storeClockRef().now();
}

void SignalCardsFacade::askSuggestion(const Suggestion &suggestion)
{
    m_store.promptRuns().askSuggestion(suggestion);
}

void SignalCardsFacade::dismissSuggestion(const QUuid &id)
{
    m_store.promptRuns().dismissSuggestion(id);
}

void SignalCardsFacade::runFactCheck(bool searchWeb)
{
    // The empty first argument stands for the whole conversation; only the web search is the
    // caller's choice.
    m_store.factCheck().run(std::nullopt, searchWeb);
}

void SignalCardsFacade::dismissFactCheck()
{
    m_store.factCheck().dismissSheet();
}

void SignalCardsFacade::reportFactCheckOpened()
{
    m_store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::factCheck);
}

void SignalCardsFacade::markSuggestionCovered(const QUuid &id)
{
    // The time comes from the store's clock through now(), not from the system directly, so it
    // fits the times that views compute with the same clock.
    m_store.cardRoad().markSuggestionCovered(id, now());
}

void SignalCardsFacade::pauseSuggestions()
{
    m_store.liveWatches().pauseSuggestionsThisCall();
}

void SignalCardsFacade::resumeSuggestions()
{
    m_store.liveWatches().resumeSuggestionsThisCall();
}

void SignalCardsFacade::dismissRhetoricNote()
{
    m_store.liveWatches().dismissRhetoricNote();
}

void SignalCardsFacade::dismissFacilitationNote()
{
    m_store.liveWatches().dismissFacilitationNote();
}

void SignalCardsFacade::showFactCheckSheet()
{
    m_store.factCheck().showSheet();
}

void SignalCardsFacade::requestManualScan()
{
    m_store.blindSpots().requestManualScan();
}

} // namespace velmora

#include "moc_SignalCardsFacade.cpp"
