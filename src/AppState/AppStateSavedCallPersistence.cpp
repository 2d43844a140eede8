// Turning the live call into a saved call: the snapshot every save writes, the watch that tells
// the saved calls of its edits, and what the saved calls, the meeting sync and the history
// imports reach of the store.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppStateRuns.h"

#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/MeetingSync.h"
#include "Platform/Async/Clock.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

template<typename T> std::optional<QList<T>> nonEmpty(const QList<T> &list)
{
    return list.isEmpty() ? std::nullopt : std::optional<QList<T>>(list);
}

// Decisions of the ledger and those captured on this device, ledger first; a local decision the
// ledger already holds (same id) is not repeated.
QList<LedgerDecision> mergedDecisions(const QList<LedgerDecision> &server, const QList<LedgerDecision> &local)
{
    QList<LedgerDecision> merged = server;
    QSet<QString> ids;
    for (const LedgerDecision &decision : server)
        ids.insert(decision.id);
    for (const LedgerDecision &decision : local)
        if (!ids.contains(decision.id))
            merged.append(decision);
    return merged;
}

} // namespace

appstate::SavedCalls &AppState::savedCalls()
{
    return *m_savedCalls;
}

const appstate::SavedCalls &AppState::savedCalls() const
{
    return *m_savedCalls;
}

appstate::SavedCallsContext AppState::savedCallsContext()
{
    return appstate::SavedCallsContext {
        .sleeper = storeSleeperRef(),
        .defaults = userDefaults(),
        .transcript = transcript,
        .callID = currentSessionID,
        .callOwner = currentSessionOwnerAccountID,
        .callStartedAt = m_recording->startedAt(),
        .isRecording = [this] { return m_recording->isSessionLive(); },
        .isIdle = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::idle; },
        .historyOwnerID = [this] { return m_accountScope->historyOwnerID(); },
        .snapshot = [this](const std::optional<QString> &owner) { return currentSessionSnapshot(owner); },
        .showError = [this](const QString &message) { lastError = message; },
        .filed =
            [this](const SavedSession &call) {
                if (!call.entries.isEmpty() && m_recording->takeRecordedSession(call.id) && m_dependencies.analytics)
                    m_dependencies.analytics(AnalyticsEvent::sessionSavedSuccessfully(m_recording->origin()));
            },
        .handToSync
        = [this](const SavedSession &call, const QString &owner) { m_meetingSync->scheduleUpload(call, owner); },
    };
}

appstate::MeetingSyncContext AppState::meetingSyncContext()
{
    return appstate::MeetingSyncContext {
        .defaults = userDefaults(),
        .sleeper = storeSleeperRef(),
        .savedCalls = *m_savedCalls,
        .backend =
            [this] {
                return m_dependencies.meetingSyncBackend ? *m_dependencies.meetingSyncBackend : MeetingSync::Backend();
            },
        .historyOwnerID = [this] { return m_accountScope->historyOwnerID(); },
        .callRuns =
            [this] {
                const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
                return m_recording->isSessionLive() || kind == appstate::RecordingStatus::starting
                    || kind == appstate::RecordingStatus::stopping;
            },
        .showError = [this](const QString &message) { lastError = message; },
    };
}

appstate::HistoryImportContext AppState::historyImportContext()
{
    return appstate::HistoryImportContext {
        .savedCalls = *m_savedCalls,
        .clock = storeClockRef(),
        .historyOwnerID = [this] { return m_accountScope->historyOwnerID(); },
        .isIdle = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::idle; },
        .callID = currentSessionID,
        .viewingRestoredCall = isViewingRestoredSession,
        .startNewCall = [this] { return startNewCall(); },
        .restoreCall = [this](const SavedSession &call) { restoreSession(call); },
        .attachConversation =
            [this](const ImportedContextFile &file) {
                QList<ImportedContextFile> files = contextFiles.value();
                files.append(file);
                contextFiles = files;
                pendingAIDialogChoice = QList<AIDialogImport::Conversation>();
            },
        .showError = [this](const QString &message) { lastError = message; },
    };
}

SavedSession AppState::currentSessionSnapshot(const std::optional<QString> &ownerAccountID) const
{
    const QList<TranscriptEntry> &entries = transcript.value();
    SavedSession session;
    session.id = currentSessionID;
    session.title = meetingTitle.value();
    session.startedAt = m_recording->startedAt().value_or(storeClockRef().now());
    session.savedAt = storeClockRef().now();
    session.goal = callGoal.value();
    session.ownerAccountID = ownerAccountID;
    session.recordingContext = recordingContextSelection.value();
    session.entries = entries;
    std::optional<TranscriptionEngine> engine;
    bool mixed = false;
    for (const TranscriptEntry &entry : entries) {
        const std::optional<TranscriptionEngine> named = entry.transcriptionEngine();
        if (!named)
            continue;
        if (engine && *engine != *named)
            mixed = true;
        engine = named;
    }
    session.transcriptionEngine = mixed ? std::nullopt : engine;
    session.aiResponse = m_liveAnswer->answer().value().text;
    session.aiResponsePrompt = nonEmpty(m_liveAnswer->answer().value().prompt);
    session.aiResponseExportTitle = m_liveAnswer->answer().value().exportTitle;
    session.aiResponseActivity = m_liveAnswer->activity().value();
    session.aiHistory = nonEmpty(aiHistory.value());
    session.contextFiles = nonEmpty(LiveHistoryContextService::removingAll(
        ImportedContextFile::filteringForAccount(contextFiles.value(), m_accountScope->contextOwnerNamespace())));
    session.contextNotes = nonEmpty(contextNotes.value());
    session.notesRTF = meetingNotesRTF.value();
    session.suggestions = nonEmpty(suggestions.value());
    session.analysisProfile = callAnalysisProfile.value();
    session.digest = callDigest;
    session.factClaims = nonEmpty(m_factCheck->claims().value());
    session.rhetoricNote = nonEmpty(rhetoricNote.value());
    session.facilitationNote = nonEmpty(facilitationNote.value());
    session.followUp = efficiencyFollowUp.value();
    session.openQuestions = sessionOpenQuestions.value();
    const appstate::DecisionLedger &ledger = *m_decisionLedger;
    const QList<LedgerDecision> decisions
        = mergedDecisions(ledger.ledgerDecisions().value(), ledger.locallyCapturedDecisions().value());
    session.decisions = nonEmpty(SavedDecision::snapshot(decisions, ledger.decisionIDsFiledThisCall()));
    session.engineTransitions = nonEmpty(m_route->engineTransitions().value());
    const QHash<QUuid, QString> &polished = m_livePolish->polished().value();
    if (!polished.isEmpty()) {
        QHash<QUuid, QString> current;
        for (const TranscriptEntry &entry : entries) {
            const auto text = polished.constFind(entry.id());
            if (text != polished.cend())
                current.insert(entry.id(), *text);
        }
        session.polishedLines = SavedSession::polishedLinesFrom(current);
    }
    return session;
}

void AppState::watchWorkspaceEdits()
{
    // Every field currentSessionSnapshot writes, but the transcript (its own revision) and the
    // plain ones changed only with the whole workspace or beside a watched field.
    const auto watch = [this](const auto &field) {
        m_workspaceWatch.push_back(field.addNotifier([this] { m_savedCalls->edited(); }));
    };
    watch(meetingTitle);
    watch(callGoal);
    watch(recordingContextSelection);
    watch(m_liveAnswer->answer());
    watch(m_liveAnswer->activity());
    watch(aiHistory);
    watch(contextFiles);
    watch(contextNotes);
    watch(meetingNotesRTF);
    watch(suggestions);
    watch(callAnalysisProfile);
    watch(m_factCheck->claims());
    watch(rhetoricNote);
    watch(facilitationNote);
    watch(efficiencyFollowUp);
    watch(sessionOpenQuestions);
    watch(m_decisionLedger->ledgerDecisions());
    watch(m_decisionLedger->locallyCapturedDecisions());
    watch(m_route->engineTransitions());
    watch(m_livePolish->polished());
}

} // namespace velmora
