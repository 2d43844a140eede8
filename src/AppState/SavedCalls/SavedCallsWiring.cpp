// What the saved calls, the meeting sync and the history imports reach of the store.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AppStateRuns.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/StoreWiring.h"

#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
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

// The store pointer is captured raw by the callbacks, so none of them may run once the store is
// gone. The plain fields are read while this function runs, which means m_recording must exist by
// then. Workspace, account scope, meeting sync and pending transcripts are looked up only when a
// callback runs.
appstate::SavedCallsContext appstate::StoreWiring::savedCallsContext(AppState *store)
{
    // isRecording asks for a live session while isIdle asks for the status kind, so neither may be
    // used as the negation of the other: a status of starting or stopping is not idle, whatever
    // the live flag says.
    return appstate::SavedCallsContext {
        .sleeper = store->storeSleeperRef(),
        .defaults = store->userDefaults(),
        .transcript = store->transcript,
        .callID = store->currentSessionID,
        .callOwner = store->currentSessionOwnerAccountID,
        .callStartedAt = store->m_recording->startedAt(),
        .isRecording = [store] { return store->m_recording->isSessionLive(); },
        .isIdle = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::idle; },
        .historyOwnerID = [store] { return store->m_accountScope->historyOwnerID(); },
        .snapshot
        = [store](const std::optional<QString> &owner) { return store->m_workspace->currentSessionSnapshot(owner); },
        .showError = [store](const QString &message) { store->lastError = message; },
        .clearError =
            [store](const QString &message) {
                // Clears the error only while it is still the given message. If another area has
                // since put its own text into lastError, that text stays.
                if (store->lastError.value() == message)
                    store->lastError = std::nullopt;
            },
        .filed =
            [store](const SavedSession &call) {
                // The order of the conditions matters. A call without entries never reaches
                // takeRecordedSession, and a call with entries reaches it even when no analytics
                // callback is set, because that check comes last.
                if (!call.entries.isEmpty() && store->m_recording->takeRecordedSession(call.id)
                    && store->m_dependencies.analytics)
                    store->m_dependencies.analytics(
                        AnalyticsEvent::sessionSavedSuccessfully(store->m_recording->origin()));
            },
        .handToSync = [store](const SavedSession &call,
                          const QString &owner) { store->m_meetingSync->scheduleUpload(call, owner); },
        .sessionLogFolder = [store] { return store->m_dependencies.sessionLogFolder; },
        .awaitsTranscript
        = [store] { return store->m_pendingTranscripts && store->m_pendingTranscripts->shown().value().has_value(); },
        .landed =
            [store](const SavedSession &call) {
                // The pointer is tested on each call and not when the context is built, so a saved
                // call is simply not announced while there is no pending-transcripts area.
                if (store->m_pendingTranscripts)
                    store->m_pendingTranscripts->callSaved(call);
            },
        .deleted =
            [store](const QSet<QUuid> &ids) {
                if (store->m_pendingTranscripts)
                    store->m_pendingTranscripts->forget(ids);
            },
    };
}

// Dereferences m_savedCalls at once, so the saved calls must be built before the meeting sync. The
// opposite link, handToSync in savedCallsContext, looks up m_meetingSync only when a call is
// handed over, which is what lets the two areas refer to each other.
appstate::MeetingSyncContext appstate::StoreWiring::meetingSyncContext(AppState *store)
{
    return appstate::MeetingSyncContext {
        .defaults = store->userDefaults(),
        .sleeper = store->storeSleeperRef(),
        .savedCalls = *store->m_savedCalls,
        .backend =
            [store] {
                // Decided anew on each call: the backend from the dependencies if one is set, else
                // a default-constructed one.
                return store->m_dependencies.meetingSyncBackend ? *store->m_dependencies.meetingSyncBackend
                                                                : ::velmora::MeetingSync::Backend();
            },
        .historyOwnerID = [store] { return store->m_accountScope->historyOwnerID(); },
        .callRuns =
            [store] {
                const appstate::RecordingStatus::Kind kind = store->m_recording->status().value().kind;
                // Wider than the isRecording given to the saved calls: the seconds of starting and
                // stopping count as a running call too. With kind starting and no live session
                // yet, this still answers true.
                return store->m_recording->isSessionLive() || kind == appstate::RecordingStatus::starting
                    || kind == appstate::RecordingStatus::stopping;
            },
        .showError = [store](const QString &message) { store->lastError = message; },
        .deletionsQueued =
            [store] {
                // Without a memory server controller there is nothing to disable, and queued
                // deletions go on without this step.
                if (store->memoryServerController)
                    store->memoryServerController->disable();
            },
    };
}

// Needs both m_savedCalls and m_workspace in place, since viewingRestoredCall is fetched during
// the build. Grounding and the meeting picker are dereferenced only inside their callbacks.
// requestHistoryBrowser raises a counter instead of setting a flag, so two requests in a row
// remain two changes, for example from 3 to 4 and then to 5.
appstate::HistoryImportContext appstate::StoreWiring::historyImportContext(AppState *store)
{
    return appstate::HistoryImportContext {
        .savedCalls = *store->m_savedCalls,
        .clock = store->storeClockRef(),
        .historyOwnerID = [store] { return store->m_accountScope->historyOwnerID(); },
        .isIdle = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::idle; },
        .callID = store->currentSessionID,
        .viewingRestoredCall = store->m_workspace->isViewingRestoredSession(),
        .startNewCall = [store] { return store->m_workspace->startNewCall(); },
        .restoreCall = [store](const SavedSession &call) { store->m_workspace->restoreSession(call); },
        .attachConversation =
            [store](const ImportedContextFile &file) {
                // The list is copied, extended at its end and assigned back as a whole, so
                // contextFiles changes in one assignment. The pending dialog choice is emptied
                // only after the file is in the list.
                QList<ImportedContextFile> files = store->contextFiles.value();
                files.append(file);
                store->contextFiles = files;
                store->pendingAIDialogChoice = QList<AIDialogImport::Conversation>();
            },
        .proposeGlossaryFromPastTranscript
        = [store](
              const SavedSession &call) { store->m_grounding->proposeGlossaryFromPastTranscript(call, std::nullopt); },
        .refreshContextGlossarySuggestions =
            [store] {
                // The context files are collected when the callback runs, so the proposal works on
                // the list as it is then and not as it was when this context was built.
                store->m_grounding->proposeGlossaryFromContextFiles(
                    store->m_accountScope->allContextFiles(), std::nullopt);
            },
        .showError = [store](const QString &message) { store->lastError = message; },
        .requestHistoryBrowser = [store] { store->historyBrowserRequest = store->historyBrowserRequest.value() + 1; },
        .keychain = store->m_dependencies.credentialStore,
        .connections = [store] { return store->mcp.data(); },
        .callGoal = [store] { return store->callGoal.value(); },
        .meetingPicker = [store]() -> appstate::MeetingPicker & { return *store->m_meetingPicker; },
    };
}

} // namespace velmora
