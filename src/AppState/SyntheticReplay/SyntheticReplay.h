#pragma once

// A developer replay of a recorded call: the store's lease on a brand-new call (whether it may be
// leased, whether the lease still holds, the call's preparation and the evidence handed out at
// the end) and the replay run itself, which cuts the fixture like live capture, transcribes each
// chunk into the call and keeps a receipt for the driver. Everything runs on the main thread.

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Dev/SyntheticCallReplayService.h"
#include "Models/AI/CapturedDecision.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/TaskScope.h"
#include "Transcription/RecordingSettingsSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

namespace velmora {
class TranscriptionService;
}

namespace velmora::appstate {

// What the lease checks read of the call, gathered fresh for every check.
struct SyntheticReplayCall
{
    QUuid sessionID;
    int chunkGeneration = 0;
    quint64 statusRevision = 0;
    bool idle = true;
    bool startOrStopTask = false;
    bool finalPassOrDiarizationTask = false;
    bool viewingRestoredSession = false;
    bool streaming = false;
    bool attaching = false;
    bool contextImporting = false;
    QList<TranscriptEntry> transcript;
    QString answerText;
    std::optional<QString> answerPromptID;
    bool assistantHistoryEmpty = true;
    std::optional<CapturedDecision> pendingDecisionReview;
    bool clarificationPending = false;
    bool contextInEffect = false;
    QString contextNotes;
    bool imagesPending = false;
    QString meetingTitle;
    QString callGoal;
    QString effectiveCallGoal;
    bool meetingNotes = false;
    bool connectedAppsGrounding = false;
    bool ledgerGrounding = false;
};

// The one recording a replay accepts: its identifier and the SHA-256 of its file.
struct SyntheticReplayFixture
{
    QString id;
    QString sha256;
};

struct SyntheticReplayContext
{
    // Open only in a developer build.
    bool gateOpen = false;
    SyntheticReplayFixture fixture;
    // The build's commit and number as the receipt names them ("unbaked" when the build has none).
    QString commit;
    QString build;
    // The transcription settings as configured now, frozen for the run.
    std::function<RecordingSettingsSnapshot()> configuredSettings;
    // The live chunk length setting, in seconds.
    std::function<double()> chunkSeconds;
    // A fresh on-device recognizer for the frozen settings.
    std::function<std::shared_ptr<TranscriptionService>(const RecordingSettingsSnapshot &settings)> makeRecognizer;
    // One chunk through the store's chunk dispatch as system audio under the lease.
    std::function<QCoro::Task<void>(TaskContext context, QByteArray wav, SyntheticCallReplayLease lease,
        std::shared_ptr<TranscriptionService> recognizer, QDateTime capturedAt)>
        dispatch;
    std::function<bool()> transcriptionReady;
    // Grows whenever a grounding switch that a drafted decision may have drawn on changes.
    std::function<quint64()> groundingRevision;
    std::function<QDateTime()> now;
    std::function<SyntheticReplayCall()> call;
    std::function<std::optional<AccountOperationContext>()> captureAccount;
    std::function<bool(const AccountOperationContext &account)> accountIsCurrent;
    std::function<void(const QDateTime &at)> setRecordingStartedAt;
    // What the call's metadata reports of the rest of the store (capture counters, settings,
    // watches, polish, the answer), the lease's own fields left as they are.
    std::function<SyntheticCallReplayService::CallMetadata()> describeCall;
};

class SyntheticReplay final : public StoreArea
{
public:
    explicit SyntheticReplay(SyntheticReplayContext context);

    // A lease on the current call when it is `expectedCallID`, untouched and idle; none changes nothing.
    std::optional<SyntheticCallReplayLease> captureLease(const QUuid &expectedCallID) const;
    // With `allowingPrompt` a streaming answer does not end the lease (metadata and evidence).
    bool leaseIsCurrent(const SyntheticCallReplayLease &lease, bool allowingPrompt) const;
    // Sets the call's start time; false, changing nothing, unless the lease holds and the transcript is empty.
    bool prepare(const SyntheticCallReplayLease &lease, const QDateTime &start);
    // The call as the replay's status reports it; none unless the lease holds (prompt allowed).
    std::optional<SyntheticCallReplayService::CallMetadata> metadata(const SyntheticCallReplayLease &lease) const;
    // Nothing but the replay's own lines and, at most, the decision prompt's answer is in the call.
    bool evidenceBoundaryClear() const;
    std::optional<SyntheticCallReplayService::Evidence> evidence(
        const SyntheticCallReplayLease &lease, const QString &expectedTranscriptSHA256) const;

    // Arms a replay of the fixture at `path` inside `root` into the call `expectedCallID` and
    // starts its run; none, changing nothing, when anything of the request, the call, the file or
    // the settings refuses it.
    std::optional<TaskHandle<void>> start(const QString &fixtureID, const std::optional<QString> &commandID,
        const QString &path, const QString &root, const std::optional<QUuid> &expectedCallID);
    // The receipt as the status document, with the call's evidence when asked and earned; none for
    // an invalid request id, before any replay, or when evidence was asked and is withheld.
    std::optional<QByteArray> statusJSON(const std::optional<QString> &requestID, bool includeEvidence);
    // Once per run, for the replay's own call and command, the decision prompt on a completed call
    // with nothing else in it.
    bool authorizeDecisionPrompt(const QString &callID, const QString &commandID, const QString &promptID);
    // The samples cut by the live chunk buffer (label "synthetic-file", a voice gate at 0.0025),
    // handed over in blocks of 0.1 s: chunks without voice never appear, so silence yields none.
    // unsupportedAudio for no samples, more than 120 seconds, or samples the buffer did not all take.
    static std::variant<QList<SyntheticCallReplayService::Chunk>, SyntheticCallReplayService::Failure> chunks(
        const QList<qint16> &samples, double chunkSeconds, double overlapSeconds, double boundarySlackSeconds);
    bool active() const { return m_active; }
    const std::optional<SyntheticCallReplayService::Receipt> &receipt() const { return m_receipt; }
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    struct Run
    {
        SyntheticCallReplayLease lease;
        RecordingSettingsSnapshot settings;
        QList<qint16> samples;
        double chunkSeconds = 0;
    };

    static bool boundaryClear(const SyntheticReplayCall &call);
    QCoro::Task<void> run(TaskContext context, Run run);
    // The receipt's view of the call, and "superseded" once the call is no longer the replay's.
    void refreshMetadata();
    std::optional<SyntheticCallReplayService::Evidence> earnedEvidence(
        std::optional<quint64> decisionGroundingRevision) const;
    bool canRequestDecision() const;

    SyntheticReplayContext m_context;
    bool m_active = false;
    bool m_decisionRequested = false;
    std::optional<quint64> m_decisionGroundingRevision;
    std::optional<SyntheticCallReplayLease> m_lease;
    std::optional<SyntheticCallReplayService::Receipt> m_receipt;
    TaskScope m_tasks;
};

} // namespace velmora::appstate
