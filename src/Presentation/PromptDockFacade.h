#pragma once

#include "Presentation/PromptDockRules.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QUuid>

#include <vector>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the run-prompt dock shows besides its prompts and composer: the research of the connected
// apps, the blind-spot switch, how much context is attached and the past calls it offers, and the
// commands it gives them. Read-only: every change comes from the store, announced once after the
// store operation that made it.
class PromptDockFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool researchAvailable READ researchAvailable NOTIFY researchAvailableChanged BINDABLE
            bindableResearchAvailable)
    Q_PROPERTY(bool researchRunning READ researchRunning NOTIFY researchRunningChanged BINDABLE bindableResearchRunning)
    Q_PROPERTY(BlindSpotSwitch blindSpots READ blindSpots NOTIFY blindSpotsChanged BINDABLE bindableBlindSpots)
    Q_PROPERTY(int attachedContextCount READ attachedContextCount NOTIFY attachedContextCountChanged BINDABLE
            bindableAttachedContextCount)
    Q_PROPERTY(QList<PastCallSuggestion> pastCallSuggestions READ pastCallSuggestions NOTIFY pastCallSuggestionsChanged
            BINDABLE bindablePastCallSuggestions)
    Q_PROPERTY(QSet<QUuid> attachedPastCalls READ attachedPastCalls NOTIFY attachedPastCallsChanged BINDABLE
            bindableAttachedPastCalls)
    Q_PROPERTY(bool hasPastCallHistory READ hasPastCallHistory NOTIFY hasPastCallHistoryChanged BINDABLE
            bindableHasPastCallHistory)
    Q_PROPERTY(QList<PastCallRow> pastCalls READ pastCalls NOTIFY pastCallsChanged BINDABLE bindablePastCalls)

public:
    explicit PromptDockFacade(AppState &store, QObject *parent = nullptr);
    ~PromptDockFacade() override;

    // A connected or authorised app that is not muted, and a goal to research.
    bool researchAvailable() const { return m_researchAvailable.value(); }
    QBindable<bool> bindableResearchAvailable() const { return &m_researchAvailable; }
    bool researchRunning() const { return m_researchRunning.value(); }
    QBindable<bool> bindableResearchRunning() const { return &m_researchRunning; }
    BlindSpotSwitch blindSpots() const { return m_blindSpots.value(); }
    QBindable<BlindSpotSwitch> bindableBlindSpots() const { return &m_blindSpots; }
    int attachedContextCount() const { return m_attachedContextCount.value(); }
    QBindable<int> bindableAttachedContextCount() const { return &m_attachedContextCount; }
    QList<PastCallSuggestion> pastCallSuggestions() const { return m_pastCallSuggestions.value(); }
    QBindable<QList<PastCallSuggestion>> bindablePastCallSuggestions() const { return &m_pastCallSuggestions; }
    // The saved calls some context file of the call was taken from.
    QSet<QUuid> attachedPastCalls() const { return m_attachedPastCalls.value(); }
    QBindable<QSet<QUuid>> bindableAttachedPastCalls() const { return &m_attachedPastCalls; }
    // There is something for the copilot's past-calls tab.
    bool hasPastCallHistory() const { return m_hasPastCallHistory.value(); }
    QBindable<bool> bindableHasPastCallHistory() const { return &m_hasPastCallHistory; }
    // What that tab lists, newest first: while a call is live the calls it may take as context,
    // otherwise the account's history.
    QList<PastCallRow> pastCalls() const { return m_pastCalls.value(); }
    QBindable<QList<PastCallRow>> bindablePastCalls() const { return &m_pastCalls; }

    // Reads the connector manager again: its connectors are not published fields, so the dock
    // asks when it is about to show them.
    void reloadConnectors();

public Q_SLOTS:
    void runResearch();
    void setBlindSpotsEnabled(bool enabled);
    void resumeBlindSpots();
    // Detaches the saved call when a context file was taken from it (checked now), else attaches
    // all of it.
    void togglePastCall(const QUuid &sessionID);

Q_SIGNALS:
    void researchAvailableChanged();
    void researchRunningChanged();
    void blindSpotsChanged();
    void attachedContextCountChanged();
    void pastCallSuggestionsChanged();
    void attachedPastCallsChanged();
    void hasPastCallHistoryChanged();
    void pastCallsChanged();

private:
    void refresh();
    void watchConnectors();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    const void *m_watchedManager = nullptr;
    std::vector<QPropertyNotifier> m_connectorWatch;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PromptDockFacade, bool, m_researchAvailable, false, &PromptDockFacade::researchAvailableChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PromptDockFacade, bool, m_researchRunning, false, &PromptDockFacade::researchRunningChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PromptDockFacade, BlindSpotSwitch, m_blindSpots, &PromptDockFacade::blindSpotsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PromptDockFacade, int, m_attachedContextCount, 0, &PromptDockFacade::attachedContextCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PromptDockFacade, QList<PastCallSuggestion>, m_pastCallSuggestions,
        &PromptDockFacade::pastCallSuggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        PromptDockFacade, QSet<QUuid>, m_attachedPastCalls, &PromptDockFacade::attachedPastCallsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PromptDockFacade, bool, m_hasPastCallHistory, false, &PromptDockFacade::hasPastCallHistoryChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PromptDockFacade, QList<PastCallRow>, m_pastCalls, &PromptDockFacade::pastCallsChanged)
};

} // namespace velmora
