// What the saved calls, the meeting sync and the history imports reach of the store.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppStateRuns.h"

#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/Log.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/MeetingSync.h"
#include "MCP/MemoryServerController.h"
#include "Platform/Async/Clock.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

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
        .snapshot = [this](const std::optional<QString> &owner) { return m_workspace->currentSessionSnapshot(owner); },
        .showError = [this](const QString &message) { lastError = message; },
        .clearError =
            [this](const QString &message) {
                if (lastError.value() == message)
                    lastError = std::nullopt;
            },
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
        .deletionsQueued =
            [this] {
                if (memoryServerController)
                    memoryServerController->disable();
            },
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
        .viewingRestoredCall = m_workspace->isViewingRestoredSession(),
        .startNewCall = [this] { return m_workspace->startNewCall(); },
        .restoreCall = [this](const SavedSession &call) { m_workspace->restoreSession(call); },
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

} // namespace velmora
