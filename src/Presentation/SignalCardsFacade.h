#pragma once

#include "Models/AI/FactCheckOutcome.h"
#include "Models/FactClaim.h"
#include "Models/Suggestion.h"
#include "Presentation/HeadsUpWatch.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What views show of the call's signal cards (the blind-spot cards, which of them the user has
// seen, the scan's state) and of the on-demand fact check, and the commands they give them.
// Read-only: every change comes from the store, announced once after the store operation that
// made it.
class SignalCardsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Suggestion> suggestions READ suggestions NOTIFY suggestionsChanged BINDABLE bindableSuggestions)
    Q_PROPERTY(QSet<QUuid> unseenSuggestionIDs READ unseenSuggestionIDs NOTIFY unseenSuggestionIDsChanged BINDABLE
            bindableUnseenSuggestionIDs)
    Q_PROPERTY(
        int unseenSignalCount READ unseenSignalCount NOTIFY unseenSignalCountChanged BINDABLE bindableUnseenSignalCount)
    Q_PROPERTY(bool suggestionsSnoozed READ suggestionsSnoozed NOTIFY suggestionsSnoozedChanged BINDABLE
            bindableSuggestionsSnoozed)
    Q_PROPERTY(bool blindSpotsEnabled READ blindSpotsEnabled NOTIFY blindSpotsEnabledChanged BINDABLE
            bindableBlindSpotsEnabled)
    Q_PROPERTY(bool blindSpotScanInFlight READ blindSpotScanInFlight NOTIFY blindSpotScanInFlightChanged BINDABLE
            bindableBlindSpotScanInFlight)
    Q_PROPERTY(QString blindSpotFailureMessage READ blindSpotFailureMessage NOTIFY blindSpotFailureMessageChanged
            BINDABLE bindableBlindSpotFailureMessage)
    Q_PROPERTY(LiveWatchState liveWatch READ liveWatch NOTIFY liveWatchChanged BINDABLE bindableLiveWatch)
    // On-demand fact check
    Q_PROPERTY(bool factChecking READ factChecking NOTIFY factCheckingChanged BINDABLE bindableFactChecking)
    Q_PROPERTY(bool showFactCheck READ showFactCheck NOTIFY showFactCheckChanged BINDABLE bindableShowFactCheck)
    Q_PROPERTY(QList<FactClaim> factClaims READ factClaims NOTIFY factClaimsChanged BINDABLE bindableFactClaims)
    Q_PROPERTY(QString factCheckError READ factCheckError NOTIFY factCheckErrorChanged BINDABLE bindableFactCheckError)
    Q_PROPERTY(std::optional<FactCheckWebSearchOutcome> factCheckSearch READ factCheckSearch NOTIFY
            factCheckSearchChanged BINDABLE bindableFactCheckSearch)
    Q_PROPERTY(bool factCheckFailed READ factCheckFailed NOTIFY factCheckFailedChanged BINDABLE bindableFactCheckFailed)

public:
    explicit SignalCardsFacade(AppState &store, QObject *parent = nullptr);
    ~SignalCardsFacade() override;

    // The call's blind-spot cards, oldest first.
    QList<Suggestion> suggestions() const { return m_suggestions.value(); }
    QBindable<QList<Suggestion>> bindableSuggestions() const { return &m_suggestions; }
    // The ids of the cards the user has not seen yet.
    QSet<QUuid> unseenSuggestionIDs() const { return m_unseenSuggestionIDs.value(); }
    QBindable<QSet<QUuid>> bindableUnseenSuggestionIDs() const { return &m_unseenSuggestionIDs; }
    int unseenSignalCount() const { return m_unseenSignalCount.value(); }
    QBindable<int> bindableUnseenSignalCount() const { return &m_unseenSignalCount; }
    // The cards are paused for this call.
    bool suggestionsSnoozed() const { return m_suggestionsSnoozed.value(); }
    QBindable<bool> bindableSuggestionsSnoozed() const { return &m_suggestionsSnoozed; }
    bool blindSpotsEnabled() const { return m_blindSpotsEnabled.value(); }
    QBindable<bool> bindableBlindSpotsEnabled() const { return &m_blindSpotsEnabled; }
    bool blindSpotScanInFlight() const { return m_blindSpotScanInFlight.value(); }
    QBindable<bool> bindableBlindSpotScanInFlight() const { return &m_blindSpotScanInFlight; }
    // Why the last scan failed; empty when it did not.
    QString blindSpotFailureMessage() const { return m_blindSpotFailureMessage.value(); }
    QBindable<QString> bindableBlindSpotFailureMessage() const { return &m_blindSpotFailureMessage; }
    // Whether the call records, the watch's loop and opportunity scan, the goal and the notes.
    LiveWatchState liveWatch() const { return m_liveWatch.value(); }
    QBindable<LiveWatchState> bindableLiveWatch() const { return &m_liveWatch; }
    // The header's inputs, with the fact-check setting read afresh; that read announces nothing.
    HeadsUpWatch::Inputs headsUpInputs() const;
    bool factCheckDuringCalls() const;
    // Why a missed-opportunities scan cannot run now; none when it can. Read when asked.
    std::optional<QString> opportunityUnavailableReason() const;
    // The store's clock, for the status line's "n min ago".
    QDateTime now() const;

    // On-demand fact check: running, its sheet shown, the last check's claims, its error (empty
    // when none) and what its web search did (none when it reported nothing).
    bool factChecking() const { return m_factChecking.value(); }
    QBindable<bool> bindableFactChecking() const { return &m_factChecking; }
    bool showFactCheck() const { return m_showFactCheck.value(); }
    QBindable<bool> bindableShowFactCheck() const { return &m_showFactCheck; }
    QList<FactClaim> factClaims() const { return m_factClaims.value(); }
    QBindable<QList<FactClaim>> bindableFactClaims() const { return &m_factClaims; }
    QString factCheckError() const { return m_factCheckError.value(); }
    QBindable<QString> bindableFactCheckError() const { return &m_factCheckError; }
    std::optional<FactCheckWebSearchOutcome> factCheckSearch() const { return m_factCheckSearch.value(); }
    QBindable<std::optional<FactCheckWebSearchOutcome>> bindableFactCheckSearch() const { return &m_factCheckSearch; }
    // The last check left an error, even one with an empty text.
    bool factCheckFailed() const { return m_factCheckFailed.value(); }
    QBindable<bool> bindableFactCheckFailed() const { return &m_factCheckFailed; }

public Q_SLOTS:
    // A card still listed is marked seen; see the store for the rest.
    void askSuggestion(const Suggestion &suggestion);
    void dismissSuggestion(const QUuid &id);
    // On-demand fact check of the whole conversation, with or without a web search.
    void runFactCheck(bool searchWeb);
    // The fact-check sheet closed, however it was closed; a running check goes on.
    void dismissFactCheck();
    // The fact-check sheet came on screen.
    void reportFactCheckOpened();
    // The card is marked dealt with now.
    void markSuggestionCovered(const QUuid &id);
    // Pausing drops the running scan; resuming starts the loop again while the call records.
    void pauseSuggestions();
    void resumeSuggestions();
    void dismissRhetoricNote();
    void dismissFacilitationNote();
    // Opens the fact-check sheet over the claims already found.
    void showFactCheckSheet();
    // A blind-spot pass now, while the call records.
    void requestManualScan();

Q_SIGNALS:
    void suggestionsChanged();
    void unseenSuggestionIDsChanged();
    void unseenSignalCountChanged();
    void suggestionsSnoozedChanged();
    void blindSpotsEnabledChanged();
    void blindSpotScanInFlightChanged();
    void blindSpotFailureMessageChanged();
    void liveWatchChanged();
    void factCheckingChanged();
    void showFactCheckChanged();
    void factClaimsChanged();
    void factCheckErrorChanged();
    void factCheckSearchChanged();
    void factCheckFailedChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY(
        SignalCardsFacade, QList<Suggestion>, m_suggestions, &SignalCardsFacade::suggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        SignalCardsFacade, QSet<QUuid>, m_unseenSuggestionIDs, &SignalCardsFacade::unseenSuggestionIDsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, int, m_unseenSignalCount, 0, &SignalCardsFacade::unseenSignalCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, bool, m_suggestionsSnoozed, false, &SignalCardsFacade::suggestionsSnoozedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, bool, m_blindSpotsEnabled, false, &SignalCardsFacade::blindSpotsEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, bool, m_blindSpotScanInFlight, false, &SignalCardsFacade::blindSpotScanInFlightChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        SignalCardsFacade, QString, m_blindSpotFailureMessage, &SignalCardsFacade::blindSpotFailureMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(SignalCardsFacade, LiveWatchState, m_liveWatch, &SignalCardsFacade::liveWatchChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, bool, m_factChecking, false, &SignalCardsFacade::factCheckingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, bool, m_showFactCheck, false, &SignalCardsFacade::showFactCheckChanged)
    Q_OBJECT_BINDABLE_PROPERTY(SignalCardsFacade, QList<FactClaim>, m_factClaims, &SignalCardsFacade::factClaimsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(SignalCardsFacade, QString, m_factCheckError, &SignalCardsFacade::factCheckErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY(SignalCardsFacade, std::optional<FactCheckWebSearchOutcome>, m_factCheckSearch,
        &SignalCardsFacade::factCheckSearchChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        SignalCardsFacade, bool, m_factCheckFailed, false, &SignalCardsFacade::factCheckFailedChanged)
};

} // namespace velmora
