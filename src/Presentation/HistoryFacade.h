#pragma once

#include "Presentation/PromptDockRules.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QUuid>

#include <memory>
#include <vector>

namespace velmora {

class AppState;
class ChangeCoalescer;
class HistoryImportCoordinator;
class SavedCallsModel;
class TaskScope;

// What the home screen's saved calls show: the calls listed by the owner rule (while live, those
// the live call may draw on), the past calls suggested for the live call, and whether a new call
// can start; with the commands the section gives them. Read-only: every change comes from the
// store, announced once after the store operation that made it.
class HistoryFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool live READ live NOTIFY liveChanged BINDABLE bindableLive)
    Q_PROPERTY(bool idle READ idle NOTIFY idleChanged BINDABLE bindableIdle)
    Q_PROPERTY(bool viewingRestoredSession READ viewingRestoredSession NOTIFY viewingRestoredSessionChanged BINDABLE
            bindableViewingRestoredSession)
    Q_PROPERTY(bool canStartNewCall READ canStartNewCall NOTIFY canStartNewCallChanged BINDABLE bindableCanStartNewCall)
    Q_PROPERTY(int historyCount READ historyCount NOTIFY historyCountChanged BINDABLE bindableHistoryCount)
    Q_PROPERTY(
        QList<PastCallSuggestion> suggestions READ suggestions NOTIFY suggestionsChanged BINDABLE bindableSuggestions)
    Q_PROPERTY(QSet<QUuid> attachedPastCalls READ attachedPastCalls NOTIFY attachedPastCallsChanged BINDABLE
            bindableAttachedPastCalls)
    Q_PROPERTY(bool canUndoImport READ canUndoImport NOTIFY canUndoImportChanged BINDABLE bindableCanUndoImport)

public:
    explicit HistoryFacade(AppState &store, QObject *parent = nullptr);
    ~HistoryFacade() override;

    // The calls listed, newest first: while live those the live call may take as context,
    // otherwise the account's history without the calls deleted this run.
    SavedCallsModel &sessions() const { return *m_sessions; }

    // A call records or is paused.
    bool live() const { return m_live.value(); }
    QBindable<bool> bindableLive() const { return &m_live; }
    // No recording starts, runs or stops, and the status holds no error.
    bool idle() const { return m_idle.value(); }
    QBindable<bool> bindableIdle() const { return &m_idle; }
    bool viewingRestoredSession() const { return m_viewingRestoredSession.value(); }
    QBindable<bool> bindableViewingRestoredSession() const { return &m_viewingRestoredSession; }
    bool canStartNewCall() const { return m_canStartNewCall.value(); }
    QBindable<bool> bindableCanStartNewCall() const { return &m_canStartNewCall; }
    // How many calls of the account's history a clear-all removes, also while live.
    int historyCount() const { return m_historyCount.value(); }
    QBindable<int> bindableHistoryCount() const { return &m_historyCount; }
    // While live, the past calls proposed as its context, best first; none otherwise.
    QList<PastCallSuggestion> suggestions() const { return m_suggestions.value(); }
    QBindable<QList<PastCallSuggestion>> bindableSuggestions() const { return &m_suggestions; }
    QSet<QUuid> attachedPastCalls() const { return m_attachedPastCalls.value(); }
    QBindable<QSet<QUuid>> bindableAttachedPastCalls() const { return &m_attachedPastCalls; }
    // Some import batch of the account can be undone; read off the main thread.
    bool canUndoImport() const { return m_canUndoImport.value(); }
    QBindable<bool> bindableCanUndoImport() const { return &m_canUndoImport; }

    // A new import for the current history owner; the sheet keeps it while it is open.
    std::unique_ptr<HistoryImportCoordinator> makeHistoryImportCoordinator() const;

public Q_SLOTS:
    void startNewCall();
    // Reads the listed call whole off the main thread, then opens it into the workspace (while
    // idle; a later open supersedes one still reading).
    void openSession(const QUuid &id);
    void deleteSession(const QUuid &id);
    void clearAllHistory();
    void undoLastImport();
    // "Open History" after an import: the calls listed afresh and the browser asked for.
    void openImportedHistory();
    // Detaches the saved call when a context file was taken from it (checked now), else attaches
    // all of it.
    void togglePastCall(const QUuid &sessionID);
    // Reads again whether an import can be undone (the menu asks as it opens).
    void reloadUndoableImport();

Q_SIGNALS:
    void liveChanged();
    void idleChanged();
    void viewingRestoredSessionChanged();
    void canStartNewCallChanged();
    void historyCountChanged();
    void suggestionsChanged();
    void attachedPastCallsChanged();
    void canUndoImportChanged();
    // Some view asked for the past-call browser (the store's request counter moved).
    void browserRequested();
    // A call asked for with openSession() is in the workspace.
    void sessionOpened(const QUuid &id);

private:
    void refresh();

    AppState &m_store;
    SavedCallsModel *m_sessions;
    ChangeCoalescer *m_changes = nullptr;
    quint64 m_browserRequest = 0;
    quint64 m_openGeneration = 0;
    quint64 m_undoGeneration = 0;
    std::shared_ptr<void> m_transcriptListening;
    std::vector<QPropertyNotifier> m_undoWatch;
    std::unique_ptr<TaskScope> m_tasks;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(HistoryFacade, bool, m_live, false, &HistoryFacade::liveChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(HistoryFacade, bool, m_idle, true, &HistoryFacade::idleChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        HistoryFacade, bool, m_viewingRestoredSession, false, &HistoryFacade::viewingRestoredSessionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        HistoryFacade, bool, m_canStartNewCall, false, &HistoryFacade::canStartNewCallChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(HistoryFacade, int, m_historyCount, 0, &HistoryFacade::historyCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        HistoryFacade, QList<PastCallSuggestion>, m_suggestions, &HistoryFacade::suggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        HistoryFacade, QSet<QUuid>, m_attachedPastCalls, &HistoryFacade::attachedPastCallsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        HistoryFacade, bool, m_canUndoImport, false, &HistoryFacade::canUndoImportChanged)
};

} // namespace velmora
