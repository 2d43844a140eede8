// Turning the live call into a saved call: the snapshot, every save, the autosave loop and the
// quit hooks.

#include "AppState.h"
#include "AppStateRuns.h"

#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/SessionWriter.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/PlatformWording.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace appstate {

SessionWriter::SessionWriter()
    : executor(u"SavedCallWriter"_s)
{ }

bool SessionWriter::write(const SessionStore &store, const QUuid &id, quint64 sequence, const QByteArray &bytes)
{
    const QString path = store.fileOf(id);
    const std::lock_guard lock(m_mutex);
    if (m_retired.contains(id) || m_written.value(path) > sequence)
        return false;
    store.writeEncoded(id, bytes);
    m_written.insert(path, sequence);
    return true;
}

void SessionWriter::retire(const QUuid &id)
{
    const std::lock_guard lock(m_mutex);
    m_retired.insert(id);
}

} // namespace appstate

namespace {

constexpr std::chrono::milliseconds autosaveInterval { 30'000 };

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

appstate::SessionWriter &AppState::sessionWriter()
{
    if (!m_sessionWriter)
        m_sessionWriter = std::make_shared<appstate::SessionWriter>();
    return *m_sessionWriter;
}

std::optional<AppState::SessionSaveTarget> AppState::sessionSaveTarget() const
{
    if (transcript.isEmpty() || !recordingStartedAt || deletedSessionIDs.contains(currentSessionID))
        return std::nullopt;
    SessionSaveTarget target;
    const std::optional<QString> owner = currentSessionOwnerAccountID;
    const bool mayFile = owner
        && (*owner == currentHistoryOwnerID()
            || (expiringSessionPersistenceOwnerID && *owner == *expiringSessionPersistenceOwnerID));
    if (mayFile) {
        target.owner = owner;
        return target;
    }
    target.recovery = true;
    // The copy remembers whom the call was recorded for, so the next launch files it only there.
    target.intendedOwner = owner;
    target.message = owner
        ? u"This call belongs to another account. Switch back before saving it."_s
        : u"Saved on "_s + PlatformWording::thisComputer() + u" — sign in to keep this call in your History."_s;
    return target;
}

SavedSession AppState::currentSessionSnapshot(const std::optional<QString> &ownerAccountID) const
{
    const QList<TranscriptEntry> &entries = transcript.value();
    SavedSession session;
    session.id = currentSessionID;
    session.title = meetingTitle.value();
    session.startedAt = recordingStartedAt.value_or(storeClockRef().now());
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
    session.aiResponseActivity = promptActivity.value();
    session.aiHistory = nonEmpty(aiHistory.value());
    session.contextFiles = nonEmpty(LiveHistoryContextService::removingAll(
        ImportedContextFile::filteringForAccount(contextFiles.value(), currentContextOwnerNamespace())));
    session.contextNotes = nonEmpty(contextNotes.value());
    session.notesRTF = meetingNotesRTF.value();
    session.suggestions = nonEmpty(suggestions.value());
    session.analysisProfile = callAnalysisProfile.value();
    session.digest = callDigest;
    session.factClaims = nonEmpty(factClaims.value());
    session.rhetoricNote = nonEmpty(rhetoricNote.value());
    session.facilitationNote = nonEmpty(facilitationNote.value());
    session.followUp = efficiencyFollowUp.value();
    session.openQuestions = sessionOpenQuestions.value();
    const QList<LedgerDecision> decisions = mergedDecisions(ledgerDecisions.value(), locallyCapturedDecisions.value());
    session.decisions = nonEmpty(SavedDecision::snapshot(decisions, decisionIDsFiledThisCall));
    session.engineTransitions = nonEmpty(engineTransitions.value());
    const QHash<QUuid, QString> &polished = polishedTranscript.value();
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

bool AppState::persistCurrentSession(bool autosave)
{
    const std::optional<SessionSaveTarget> target = sessionSaveTarget();
    if (!target)
        return true;
    const std::shared_ptr<SessionStore> store = target->recovery ? recoveryStore : sessionStore;
    if (!store)
        return true;
    const SavedSession snapshot = currentSessionSnapshot(target->recovery ? target->intendedOwner : target->owner);
    const quint64 revision = transcript.revision();
    appstate::SessionWriter &writer = sessionWriter();
    const quint64 sequence = writer.nextSequence();
    std::optional<QString> failure;
    try {
        writer.write(*store, snapshot.id, sequence, snapshot.encoded());
    } catch (const Error &error) {
        failure = error.userMessage();
    }
    return finishSessionSave(*target, snapshot, revision, autosave, failure);
}

QCoro::Task<void> AppState::autosaveInBackground(TaskContext context)
{
    const std::optional<SessionSaveTarget> target = sessionSaveTarget();
    if (!target)
        co_return;
    const std::shared_ptr<SessionStore> store = target->recovery ? recoveryStore : sessionStore;
    if (!store)
        co_return;
    // Only the snapshot is taken here; encoding and the durable write run on the writer's thread.
    const SavedSession snapshot = currentSessionSnapshot(target->recovery ? target->intendedOwner : target->owner);
    const quint64 revision = transcript.revision();
    sessionWriter();
    const std::shared_ptr<appstate::SessionWriter> writer = m_sessionWriter;
    const quint64 sequence = writer->nextSequence();
    QPointer<AppState> weak(this);
    // Written, failed with a message, or dropped (none).
    using Outcome = std::optional<std::optional<QString>>;
    const Outcome outcome = co_await async::runOn(
        writer->executor, context, [writer, store, snapshot, sequence](TaskContext) -> QCoro::Task<Outcome> {
            try {
                if (!writer->write(*store, snapshot.id, sequence, snapshot.encoded()))
                    co_return Outcome();
            } catch (const Error &error) {
                co_return Outcome(error.userMessage());
            }
            co_return Outcome(std::optional<QString>());
        });
    // A write dropped for a deleted call is no save of it: nothing to report or clean up.
    if (weak && outcome)
        weak->finishSessionSave(*target, snapshot, revision, true, *outcome);
}

bool AppState::finishSessionSave(const SessionSaveTarget &target, const SavedSession &snapshot, quint64 revision,
    bool autosave, const std::optional<QString> &failure)
{
    if (failure) {
        qCWarning(Log::general).nospace() << "event=saved_call_write_failed recovery=" << target.recovery
                                          << " autosave=" << autosave << " error=" << *failure;
        // A copy that could not be kept anywhere is a lost save, not a saved one: say so.
        lastError = u"Couldn't save this meeting: "_s + *failure;
        return false;
    }
    if (target.recovery) {
        lastError = target.message;
        return true;
    }
    if (recoveryStore) {
        try {
            recoveryStore->removeItemAtURL()(recoveryStore->fileOf(snapshot.id));
        } catch (const Error &) {
            // Usually there was none; a leftover is reconciled at the next launch.
        }
    }
    if (!snapshot.entries.isEmpty() && funnelRecordedSessionIDs.remove(snapshot.id) && m_dependencies.analytics)
        m_dependencies.analytics(AnalyticsEvent::sessionSavedSuccessfully(currentRecordingOrigin));
    if (autosave) {
        // A background write may finish after the workspace moved on to another call.
        if (snapshot.id == currentSessionID)
            lastAutosavedTranscriptRevision = revision;
        return true;
    }
    reloadSavedSessions();
    if (target.owner)
        scheduleMeetingSync(snapshot, *target.owner);
    return true;
}

bool AppState::hasUnsavedSpeech() const
{
    return !transcript.isEmpty() && transcript.revision() != lastAutosavedTranscriptRevision;
}

bool AppState::quitWouldLoseSpeech() const
{
    return autosaveTask && hasUnsavedSpeech();
}

bool AppState::saveBeforeQuit()
{
    // A failed save keeps the app open.
    return !autosaveTask || persistCurrentSession(true);
}

void AppState::startAutosave()
{
    // Any edit moves the revision, so one line removed and another added still counts as unsaved.
    lastAutosavedTranscriptRevision = transcript.revision();
    QPointer<AppState> weak(this);
    appstate::restartRun(m_lifetime, autosaveTask, [weak](TaskContext context) -> QCoro::Task<void> {
        while (!context.isCancelled()) {
            if (!weak)
                co_return;
            Sleeper &sleeper = weak->storeSleeperRef();
            try {
                co_await sleeper.sleep(context, autosaveInterval);
            } catch (const CancellationError &) {
                co_return;
            }
            if (!weak || context.isCancelled() || !weak->isSessionLive())
                co_return;
            if (weak->hasUnsavedSpeech())
                co_await weak->autosaveInBackground(context);
        }
    });
}

void AppState::stopAutosave()
{
    if (autosaveTask) {
        autosaveTask->cancel();
        autosaveTask.reset();
    }
}

} // namespace velmora
