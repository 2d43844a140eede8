#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/ConfigEnvironment.h"
#include "Config/KeySource.h"
#include "Models/FarSideSeparation.h"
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

struct CallTheme;
class Clock;
class DevCallDiagnostics;
class Sleeper;
class TranscriptionRouteLease;
class TranscriptionService;
class UserDefaults;

namespace appstate {

class RecordingSession;
class RetainedAudio;
class StoreTestSeam;
class TranscriptionRoute;

// Which service tells the far side's speakers apart: the backend, or AssemblyAI with the user's
// own key.
enum class DiarizationRoute {
    server,
    assemblyAI,
};

// What the post-call passes reach of the rest of the store.
struct FinalPassContext
{
    // What the settle waits are measured and slept on.
    Clock &clock;
    Sleeper &sleeper;
    UserDefaults &defaults;
    // The audio the passes decode and label, and the call and route they read.
    RetainedAudio &retainedAudio;
    const RecordingSession &recording;
    const TranscriptionRoute &route;
    // The live transcript, polled until it settles and compared before a result lands.
    std::function<QList<TranscriptEntry>()> transcript;
    // A pass's result: the transcript becomes `lines`, the error goes and the call is saved.
    std::function<void(QList<TranscriptEntry> lines)> replaceTranscript;
    // The live polish's rewrites by line id, and what they become after a replacement (the store
    // applies them only while no polish work is under way, which they would cut short).
    std::function<QHash<QUuid, QString>()> polished;
    std::function<void(QHash<QUuid, QString> rewrites)> carryPolish;
    // The error the user sees.
    std::function<void(QString message)> showError;
    // Awaited in place of the whole settle wait when set (tests that are not about it).
    std::function<QCoro::Task<void>(TaskContext)> settleOverride;
    // Builds the on-device engine of one decode; none when no engine can be had.
    std::function<std::shared_ptr<TranscriptionService>(QString model, QString language, QString glossary)> makeEngine;
    // The models a pass decodes with; the default selection when empty.
    std::function<LocalFinalPass::ModelSelection(QString sessionModel, LocalFinalPassTrigger trigger)> selectModels;
    // Whether the audio stays after the pass for speaker labelling, in place of the routes' say.
    std::optional<bool> keepRetainedAudioOverride;
    // The account of the moment, and whether the account a pass runs for is still the live one.
    std::function<std::optional<AccountOperationContext>()> captureAccount;
    std::function<bool(const AccountOperationContext &)> accountIsCurrent;
    // Signed in to the backend (whose models and labelling need it).
    std::function<bool()> signedIn;
    // Where the pass's "local_final_pass" records go; none without call diagnostics.
    std::function<std::shared_ptr<DevCallDiagnostics>()> diagnostics;
    // The call the store shows now, its goal and theme (for the spellings a pass restores) and
    // how many attend it.
    std::function<QUuid()> sessionID;
    std::function<QString()> callGoal;
    std::function<CallTheme()> callTheme;
    std::function<int()> attendeeCount;
    // Begins retaining the far side's audio from `start` for the account of the moment.
    std::function<void(const QDateTime &start)> beginRetention;
    // Told of the user's request to transcribe again.
    std::function<void()> reportRetranscribeUse;
    // Speaker labelling: the user's AssemblyAI key, whether the backend may label (in place of
    // the sign-in's say), the account's token, the labelling clients (the defaults when empty),
    // and hooks awaited at the run's start and after the WAV snapshot.
    KeySource assemblyAPIKey;
    std::optional<bool> serverEligibilityOverride;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessToken;
    std::function<QCoro::Task<QList<DiarizedUtterance>>(TaskContext, QByteArray, std::optional<QString>, QString)>
        serverDiarizer;
    std::function<QCoro::Task<QList<DiarizedUtterance>>(TaskContext, QByteArray, QString, QString, std::optional<int>)>
        assemblyDiarizer;
    std::function<QCoro::Task<void>(TaskContext)> beforeDiarization;
    std::function<QCoro::Task<void>(TaskContext)> afterDiarizationSnapshot;
};

// The passes over the retained far-side audio after a call: the on-device final pass (its span of
// the audio, the stopped call's route lease it drains, the scheduled task and the run that decodes
// again and replaces the live far-side lines when the new text passes the acceptance checks, with
// the revision a cancel bumps so a stale run sees it) and speaker labelling (its run, which sends
// the audio to the backend or AssemblyAI on the user's request and relabels the far-side lines it
// covers). Both runs rewrite the transcript only through the context, and only while the call,
// account, audio and transcript they started from still hold.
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

    // Schedules one pass over the retained far-side audio under the account that owns it; a
    // pass asked for while one is scheduled or running is refused and recorded, not queued.
    void scheduleLocalFinalPass(LocalFinalPassTrigger trigger);
    // Makes the scheduled or running pass stale and forgets it; the retained audio stays.
    void cancel();
    // Cancels the passes and drops the retained audio; the recorder refuses later samples.
    void discardRetainedAudio();
    // Begins retention and the final-pass interval when on-device transcription takes a call
    // over; `enabled` absent means the recording's settings decide.
    void beginLocalFallbackAudioRetentionIfEnabled(std::optional<bool> enabled, const QDateTime &date);
    // Whether the retained audio was kept for the account signed in now.
    bool retainedAudioOwnerIsCurrent() const;
    bool canRetranscribeLocally() const;
    // The user's request to transcribe the call again on this computer: when a pass can run, the
    // use is reported and a manual pass scheduled; otherwise nothing.
    void requestLocalRetranscription();

    // Waits for the chunks in flight (bounded), the quiet time after the stop and two equal
    // polls of the transcript; false when it did not settle or was cancelled.
    QCoro::Task<bool> settle(TaskContext context);
    // The models of a pass when no selector was given: the large model where the machine can
    // take it (downloading it only for the automatic pass), the call's model otherwise.
    static LocalFinalPass::ModelSelection defaultModelSelection(
        const QString &sessionModel, LocalFinalPassTrigger trigger);

    bool hasAssemblyAI() const;
    std::optional<DiarizationRoute> currentDiarizationRoute() const;
    bool canDiarize() const;
    // Starts a speaker-labelling run when everything allows it; otherwise does nothing.
    void diarizeNow();
    // Cancels and forgets the labelling run.
    void invalidateDiarization();
    // Whether the far side of the finished call was told apart, and the note saying what would.
    FarSideSeparation farSideSeparation() const;
    std::optional<QString> farSideSeparationNote() const;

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

    // Starts `body` as the one scheduled pass under a new run id, in the area's scope; when it
    // ends, the task and id are forgotten unless a newer pass replaced them.
    using PassBody = std::function<QCoro::Task<void>(TaskContext, QUuid runID)>;
    void schedule(PassBody body);
    // The run of one pass; records exactly one verdict.
    QCoro::Task<void> retranscribe(
        TaskContext context, LocalFinalPassTrigger trigger, QUuid runID, LocalFinalPassRequest request);
    // Run `runID` decodes from here on; published.
    void beginRun(const QUuid &runID);
    // Run `runID` ended. Unless the call or the revision changed meanwhile, the span closes and,
    // without `keepRetainedAudio`, the retained audio and the route lease go.
    void finishRun(const QUuid &runID, const QUuid &sessionID, quint64 revision, bool keepRetainedAudio);
    // Decodes `samples` with a fresh on-device engine for `modelID`, shut down afterwards
    // whatever the outcome; the failure as an exception when it did not decode.
    QCoro::Task<std::variant<QList<LocalFinalPass::DecodedWindow>, std::exception_ptr>> decode(TaskContext context,
        QString modelID, QString language, QString glossary, std::shared_ptr<const std::vector<qint16>> samples,
        QString streamID, AccountOperationContext account);
    // One "local_final_pass" diagnostics record; without a decision its seven figures are 0.
    void record(LocalFinalPassTrigger trigger, std::optional<LocalFinalPass::Reason> reason,
        const std::optional<LocalFinalPass::Decision> &decision, double recordingDuration, double retainedDuration,
        int refinedCharacters, const QString &decodedModel) const;

    // Starts `body` as speaker-labelling run `runID` in the area's scope, cancelling one that runs.
    void startDiarization(const QUuid &runID, std::function<QCoro::Task<void>(TaskContext)> body);
    QCoro::Task<void> diarize(TaskContext context, DiarizationRequest request);
    bool diarizationRequestIsCurrent(
        const TaskContext &context, const DiarizationRequest &request, bool requireTranscriptSnapshot) const;
    // Run `runID` ended: when it is still the area's, no run is held any more.
    void endDiarization(const QUuid &runID);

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
