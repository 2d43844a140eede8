#include "SignalCardsFacade.h"

#include "AppState/AppState.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "ChangeCoalescer.h"

namespace velmora {

SignalCardsFacade::SignalCardsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.assistant().suggestions);
    m_changes->watch(store.assistant().signalLedger);
    m_changes->watch(store.assistant().suggestionsSnoozedThisCall);
    m_changes->watch(store.liveWatches().blindSpotsEnabled());
    m_changes->watch(store.assistant().blindSpotScanInFlight);
    m_changes->watch(store.assistant().blindSpotFailureMessage);
    m_changes->watch(store.factCheck().checking());
    m_changes->watch(store.factCheck().sheetShown());
    m_changes->watch(store.factCheck().claims());
    m_changes->watch(store.factCheck().error());
    m_changes->watch(store.factCheck().search());
    refresh();
}

SignalCardsFacade::~SignalCardsFacade() = default;

void SignalCardsFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_suggestions, m_store.assistant().suggestions.value());
    const QSet<QUuid> unseen = m_store.assistant().signalLedger.value().unseen;
    batch.set(m_unseenSuggestionIDs, unseen);
    batch.set(m_unseenSignalCount, int(unseen.size()));
    batch.set(m_suggestionsSnoozed, m_store.assistant().suggestionsSnoozedThisCall.value());
    batch.set(m_blindSpotsEnabled, m_store.liveWatches().blindSpotsEnabled().value());
    batch.set(m_blindSpotScanInFlight, m_store.assistant().blindSpotScanInFlight.value());
    batch.set(m_blindSpotFailureMessage, m_store.assistant().blindSpotFailureMessage.value().value_or(QString()));
    const appstate::FactCheck &check = m_store.factCheck();
    batch.set(m_factChecking, check.checking().value());
    batch.set(m_showFactCheck, check.sheetShown().value());
    batch.set(m_factClaims, check.claims().value());
    batch.set(m_factCheckError, check.error().value().value_or(QString()));
    batch.set(m_factCheckSearch, check.search().value());
    batch.set(m_factCheckFailed, check.error().value().has_value());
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

} // namespace velmora
