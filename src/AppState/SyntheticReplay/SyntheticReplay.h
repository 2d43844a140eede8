#pragma once

// The store's side of a developer replay of a recorded call: whether a brand-new call may be
// leased, whether the lease still holds, the call's preparation and the evidence handed out at
// the end. Everything runs on the main thread.

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/AI/CapturedDecision.h"
#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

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

struct SyntheticReplayContext
{
    // Open only in a developer build.
    bool gateOpen = false;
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

private:
    static bool boundaryClear(const SyntheticReplayCall &call);

    SyntheticReplayContext m_context;
};

} // namespace velmora::appstate
