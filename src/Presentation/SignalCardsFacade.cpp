#include "SignalCardsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

SignalCardsFacade::SignalCardsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.suggestions);
    m_changes->watch(store.signalLedger);
    m_changes->watch(store.suggestionsSnoozedThisCall);
    m_changes->watch(store.blindSpotsEnabled);
    m_changes->watch(store.blindSpotScanInFlight);
    m_changes->watch(store.blindSpotFailureMessage);
    m_changes->watch(store.factChecking);
    m_changes->watch(store.showFactCheck);
    m_changes->watch(store.factClaims);
    m_changes->watch(store.factCheckError);
    m_changes->watch(store.factCheckSearch);
    refresh();
}

SignalCardsFacade::~SignalCardsFacade() = default;

void SignalCardsFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_suggestions, m_store.suggestions.value());
    const QSet<QUuid> unseen = m_store.signalLedger.value().unseen;
    batch.set(m_unseenSuggestionIDs, unseen);
    batch.set(m_unseenSignalCount, int(unseen.size()));
    batch.set(m_suggestionsSnoozed, m_store.suggestionsSnoozedThisCall.value());
    batch.set(m_blindSpotsEnabled, m_store.blindSpotsEnabled.value());
    batch.set(m_blindSpotScanInFlight, m_store.blindSpotScanInFlight.value());
    batch.set(m_blindSpotFailureMessage, m_store.blindSpotFailureMessage.value().value_or(QString()));
    batch.set(m_factChecking, m_store.factChecking.value());
    batch.set(m_showFactCheck, m_store.showFactCheck.value());
    batch.set(m_factClaims, m_store.factClaims.value());
    batch.set(m_factCheckError, m_store.factCheckError.value().value_or(QString()));
    batch.set(m_factCheckSearch, m_store.factCheckSearch.value());
}

void SignalCardsFacade::askSuggestion(const Suggestion &suggestion)
{
    m_store.askSuggestion(suggestion);
}

void SignalCardsFacade::dismissSuggestion(const QUuid &id)
{
    m_store.dismissSuggestion(id);
}

void SignalCardsFacade::runFactCheck(bool searchWeb)
{
    m_store.runFactCheck(std::nullopt, searchWeb);
}

} // namespace velmora
