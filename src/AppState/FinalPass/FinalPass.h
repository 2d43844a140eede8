#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/ConfigEnvironment.h"
#include "Models/Integrations/DiarizedUtterance.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Transcription/LocalFinalPass.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QNetworkAccessManager;

namespace velmora {

class Clock;
class DevCallDiagnostics;
class Sleeper;
class TranscriptionRouteLease;
class TranscriptionService;
class UserDefaults;

namespace appstate {

class StoreTestSeam;

// What the post-call passes reach of the rest of the store.
struct FinalPassContext
{
    // What the settle waits are measured and slept on.
    Clock &clock;
    Sleeper &sleeper;
    // When the call stopped; none while no call has stopped.
    std::function<std::optional<QDateTime>()> stoppedAt;
    // The live transcript, polled until it settles.
    std::function<QList<TranscriptEntry>()> transcript;
    // How many samples the retained call audio holds: where a pass's span begins in it.
    std::function<qint64()> retainedSampleCount;
    // Awaited in place of the whole settle wait when set (tests that are not about it).
    std::function<QCoro::Task<void>(TaskContext)> settleOverride;
    // Builds the on-device engine of one decode; none when no engine can be had.
    std::function<std::shared_ptr<TranscriptionService>(QString model, QString language, QString glossary)> makeEngine;
    // Whether the account a pass runs for is still the live one.
    std::function<bool(const AccountOperationContext &)> accountIsCurrent;
    // Where the pass's "local_final_pass" records go; none without call diagnostics.
    std::function<std::shared_ptr<DevCallDiagnostics>()> diagnostics;
    // The call the store shows now.
    std::function<QUuid()> sessionID;
    // Drops the retained call audio and its owner once a pass no longer needs it.
    std::function<void()> releaseRetainedAudio;
};

// The passes over the retained far-side audio after a call: the on-device final pass (its span of
// the audio, the stopped call's route lease it drains, the scheduled task and the run that decodes,
// with the revision a cancel bumps so a stale run sees it) and speaker labelling (its run and
// task). The runs' bodies are the store's, since they read and rewrite the call's transcript; they
// run in the area's own scope, and the area settles, decodes and records for them.
class FinalPass final : public StoreArea
{
public:
    explicit FinalPass(FinalPassContext context);
    ~FinalPass();

    // Whether a pass decodes the call again, and whether a speaker-labelling run is under way.
    const StoreProperty<bool> &retranscribing() const { return m_retranscribing; }
    const StoreProperty<bool> &diarizing() const { return m_diarizing; }

    // Where the pass's span of the retained audio begins, as a time and a sample; none while no
    // span is open.
    const std::optional<QDateTime> &intervalStart() const { return m_intervalStart; }
    qint64 intervalSampleOffset() const { return m_intervalSampleOffset; }
    // The stopped call's chunk route, drained before a pass reads the transcript.
    const std::shared_ptr<TranscriptionRouteLease> &postStopRouteLease() const { return m_postStopRouteLease; }
    // The scheduled (or running) pass's task and run id.
    const std::optional<TaskHandle<void>> &task() const { return m_task; }
    const std::optional<QUuid> &scheduledRunID() const { return m_scheduledRunID; }
    // The run that decodes now; none between passes.
    const std::optional<QUuid> &runningRunID() const { return m_runningRunID; }
    // Bumped by every cancel: a run compares it with the one it started at.
    quint64 revision() const { return m_revision; }
    const std::optional<TaskHandle<void>> &diarizationTask() const { return m_diarizationTask; }
    const std::optional<QUuid> &diarizationRunID() const { return m_diarizationRunID; }

    // The span opens at `start`, at the retained audio's current end; an open span is kept.
    void openInterval(const QDateTime &start);
    void closeInterval();
    void holdPostStopRouteLease(std::shared_ptr<TranscriptionRouteLease> lease);

    // Starts `body` as the one scheduled pass under a new run id, in the area's scope; when it
    // ends, the task and id are forgotten unless a newer pass replaced them.
    using PassBody = std::function<QCoro::Task<void>(TaskContext, QUuid runID)>;
    void schedule(PassBody body);
    // Makes the scheduled or running pass stale and forgets it; the retained audio stays.
    void cancel();
    // Run `runID` decodes from here on; published.
    void beginRun(const QUuid &runID);
    // Run `runID` ended. Unless the call or the revision changed meanwhile, the span closes and,
    // without `keepRetainedAudio`, the retained audio and the route lease go.
    void finishRun(const QUuid &runID, const QUuid &sessionID, quint64 revision, bool keepRetainedAudio);

    // Waits for the chunks in flight (bounded), the quiet time after the stop and two equal
    // polls of the transcript; false when it did not settle or was cancelled.
    QCoro::Task<bool> settle(TaskContext context);
    // Decodes `samples` with a fresh on-device engine for `modelID`, shut down afterwards
    // whatever the outcome; the failure as an exception when it did not decode.
    QCoro::Task<std::variant<QList<LocalFinalPass::DecodedWindow>, std::exception_ptr>> decode(TaskContext context,
        QString modelID, QString language, QString glossary, std::shared_ptr<const std::vector<qint16>> samples,
        QString streamID, AccountOperationContext account);
    // One "local_final_pass" diagnostics record; without a decision its seven figures are 0.
    void record(LocalFinalPassTrigger trigger, std::optional<LocalFinalPass::Reason> reason,
        const std::optional<LocalFinalPass::Decision> &decision, double recordingDuration, double retainedDuration,
        int refinedCharacters, const QString &decodedModel) const;
    // The models of a pass when no selector was given: the large model where the machine can
    // take it (downloading it only for the automatic pass), the call's model otherwise.
    static LocalFinalPass::ModelSelection defaultModelSelection(
        const QString &sessionModel, LocalFinalPassTrigger trigger);

    // Starts `body` as speaker-labelling run `runID` in the area's scope, cancelling one that runs.
    void startDiarization(const QUuid &runID, std::function<QCoro::Task<void>(TaskContext)> body);
    // Run `runID` ended: when it is still the area's, no run is held any more.
    void endDiarization(const QUuid &runID);
    // Cancels and forgets the labelling run.
    void invalidateDiarization();

    // The far-side lines of the retained span relabelled from the utterances; every other line
    // as it was, order kept. Speaker ids are outside text: cleaned and capped before use.
    static QList<TranscriptEntry> applyingDiarizationLabels(const QList<TranscriptEntry> &live,
        const QList<DiarizedUtterance> &utterances, const QDateTime &retainedAudioStart, double retainedAudioDuration,
        bool retainedAudioWasTruncated, double maximumLiveWindowSeconds);
    // The default speaker-labelling clients: the backend over the pinned backend session, and
    // AssemblyAI. The WAV goes through a private temporary file that is removed afterwards.
    // Null sessions mean the pinned backend session and the shared one; an empty base URL
    // AssemblyAI's own.
    static std::function<QCoro::Task<QList<DiarizedUtterance>>(
        TaskContext, QByteArray, std::optional<QString>, QString)>
    defaultServerDiarizationProvider(
        Config::Environment environment = Config::Environment::current(), QNetworkAccessManager *session = nullptr);
    static std::function<QCoro::Task<QList<DiarizedUtterance>>(
        TaskContext, QByteArray, QString, QString, std::optional<int>)>
    defaultAssemblyDiarizationProvider(
        UserDefaults defaults, QString baseURL = QString(), QNetworkAccessManager *session = nullptr);

    // Cancels the passes and waits for them to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    FinalPassContext m_context;
    StoreProperty<bool> m_retranscribing { false };
    StoreProperty<bool> m_diarizing { false };
    std::optional<QDateTime> m_intervalStart;
    qint64 m_intervalSampleOffset = 0;
    std::shared_ptr<TranscriptionRouteLease> m_postStopRouteLease;
    std::optional<TaskHandle<void>> m_task;
    std::optional<QUuid> m_scheduledRunID;
    std::optional<QUuid> m_runningRunID;
    quint64 m_revision = 0;
    std::optional<TaskHandle<void>> m_diarizationTask;
    std::optional<QUuid> m_diarizationRunID;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora
