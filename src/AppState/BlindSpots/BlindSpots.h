#pragma once

#include "AI/BrainstormService.h"
#include "AppState/AccountModelAccess.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/BlindSpotScanDelay.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/CallTheme.h"
#include "Models/Suggestion.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class BackgroundLLMQueue;
class Clock;
class DevCallDiagnostics;
class Sleeper;
class TranscriptLines;
class UserDefaults;
struct AppStateAssistantState;

namespace appstate {

class LiveWatches;
class RecordingSession;
class StoreTestSeam;

// How one wait of the blind-spot loop ended; the flags are taken in this order.
enum class BlindSpotWakeReason { elapsed, refresh, schedule, manual, cancelled };

// The blind-spot loop's record of its scan attempts, as the automation hooks' snapshot reads it.
struct BlindSpotActivity
{
    int attempts = 0;
    int successes = 0;
    int emptyResults = 0;
    int failures = 0;
    std::optional<double> lastSuccessAt;
    std::optional<double> lastFailureAt;
    int probeTick = 0;
    std::optional<QString> lastAttemptID;
    std::optional<QString> lastBackendCorrelationID;
    QStringList lastProbeIDs;
    std::optional<double> lastStartedAt;
    std::optional<double> lastCompletedAt;
    std::optional<int> lastResultCount;
    std::optional<QString> lastOutcome;
    bool lastGrounded = false;
    std::optional<QString> lastProvider;
    std::optional<QString> lastModel;
    std::optional<int> lastProviderLatencyMs;
    std::optional<bool> lastCacheHit;
    std::optional<int> lastProviderAttemptCount;
    QList<BrainstormService::ExecutionTrace::ProviderAttempt> lastProviderAttempts;

    friend bool operator==(const BlindSpotActivity &, const BlindSpotActivity &) = default;
};

// What a grounded read of a scan is given.
struct BlindSpotGroundedRequest
{
    QString goal;
    QString transcript;
    QStringList probeIDs;
    BlindSpotRunIdentity identity;
    // The probe query the previous scan's reply asked for, at most 320 characters.
    std::optional<QString> explicitQuery;
};

// What the blind-spot loop reaches of the rest of the store. The attempt record, the loop's flags
// and handles stay the store's assistant fields, since the workspace's reset clears them too; the
// loop changes them in place. The generation, the run checks, the switches, the pacing record and
// the developer trace's stamps are the live watches'.
struct BlindSpotsContext
{
    Clock &clock;
    Sleeper &sleeper;
    UserDefaults &defaults;
    LiveWatches &liveWatches;
    // Whether the call records.
    const RecordingSession &recording;
    AppStateAssistantState &assistant;
    const QUuid &currentSessionID;
    // The background model-job queue every watch shares.
    std::shared_ptr<BackgroundLLMQueue> queue;
    const std::shared_ptr<DevCallDiagnostics> &diagnostics;

    // The scan itself and its optional stand-ins.
    std::function<QCoro::Task<BrainstormService::SuggestionResult>(TaskContext, BlindSpotProviderRequest)> provider;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessTokenProvider;
    // The account's own token when no stand-in is set (never forcing a refresh).
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accountAccessToken;
    std::function<QCoro::Task<void>(QString)> beforeHistoryProvider;

    // The account and model lease a scan runs under (no managed token required), re-checked after
    // every suspension, and the meeting history it reads.
    AccountModelAccess access;
    std::function<MeetingHistoryLease()> meetingHistoryLease;
    std::function<bool(const MeetingHistoryLease &)> meetingHistoryLeaseIsCurrent;

    // The call as the checks and the request read it.
    std::function<QString()> callGoal;
    std::function<CallAnalysisProfile()> analysisProfile;
    std::function<bool()> automaticCopilotEnabled;
    std::function<bool()> answerStreaming;
    const TranscriptLines &transcript;
    std::function<QString()> transcriptText;
    std::function<QString(qsizetype cap)> promptTranscript;
    std::function<QString()> recordingContextLabel;
    std::function<QString()> recordingContextGuidance;
    std::function<CallTheme()> activeCallTheme;
    std::function<std::optional<QString>()> userRoleID;
    std::function<QString(const QString &extra)> skillQuery;
    std::function<bool()> useConnectedApps;
    std::function<bool()> hasResearchEvidence;
    // Titles dismissed this call.
    std::function<QStringList()> dismissedTitles;

    // The roads other parts of the store own.
    // The skill guidance of a scan for its ranking query and probe ids.
    std::function<std::optional<QString>(const QString &query, const QStringList &probeIDs)> skillGuidance;
    // The on-device cards found in a transcript window.
    std::function<void(const QString &window)> mergeLocalBlindSpots;
    // A batch of cards into the card road, with the window it came from; `callEnded` for the
    // call's last scan, whose questions no later line will settle.
    std::function<void(QList<Suggestion>, QString producedFrom, bool callEnded)> mergeSuggestions;
    // Earlier cards the reply reports as dealt with.
    std::function<void(QList<BrainstormService::CoveredItem>)> coverSuggestions;
    // The scan's local context (at most `cap` characters, empty when there is none) and its
    // grounded context from connected apps (none when it gave up).
    std::function<QString(const QString &query, int cap)> localContext;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext, BlindSpotGroundedRequest)> groundedContext;
    // The time of the transcript line that holds a card's quoted evidence.
    std::function<std::optional<QDateTime>(const std::optional<QString> &evidence)> evidenceTimestamp;
    // What a failed scan's error carries: the backend's execution trace, and whether the server
    // cannot honour the call analysis settings.
    std::function<std::optional<BrainstormService::ExecutionTrace>(const std::exception_ptr &)> executionTrace;
    std::function<bool(const std::exception_ptr &)> isCompatibilityError;
};

// The blind-spot scan loop of a recording: one task per run that waits on the cadence, a
// debounced refresh or a manual request, checks the goal, the transcript and the new speech,
// reserves its job in the background queue and runs one scan through the store's provider. It
// keeps the attempt record, closes an open attempt as cancelled when its run is invalidated, and
// fills the developer trace of a synthetic call. Every wait sleeps on the store's sleeper.
class BlindSpots final : public StoreArea
{
public:
    explicit BlindSpots(BlindSpotsContext context);
    ~BlindSpots();

    void closeTasks();

    // Starts a loop unless one runs or the call may not scan; `advanceGeneration` raises the
    // blind-spot generation and gives the new one. A scan owed from before runs at once.
    void startBrainstorming(const std::function<int()> &advanceGeneration);
    // The loop's part of an invalidation, for the run that is current now: closes its open
    // attempt, cancels the loop, the closing scan and the refresh debounce and clears their
    // flags. A scan cut off here, or one that waited for the model, stays owed. The caller
    // raises the generation afterwards.
    void endWork(const BlindSpotRunIdentity &current);
    // The call stopped (its loop already ended, under `identity`): one last scan of what the call
    // said, unless the call may not scan or nothing new was said since the last one. It waits for
    // the model to be free and ends with the next call or a switch of the scans.
    void scanClosingCall(const BlindSpotRunIdentity &identity);
    const std::optional<AnyTaskHandle> &closingScanTask() const { return m_closingTask; }
    // Whether a scan waits for the model, runs for a stopped call or was dropped.
    const StoreProperty<BlindSpotScanDelay> &scanDelay() const { return m_scanDelay; }
    // A refresh 1.2 s after the last of several requests.
    void requestBlindSpotRefresh();
    // The user asks for a pass now: while the call records, the loop's next 0.5 s check takes the
    // flag and scans without waiting out its interval. Nothing otherwise.
    void requestManualScan();
    // One wait of the loop: until `seconds` passed, a flag was taken or the task was cancelled.
    QCoro::Task<BlindSpotWakeReason> waitForNextBlindSpotCycle(TaskContext context, uint64_t seconds);

    void recordBlindSpotExecution(const BrainstormService::ExecutionTrace &trace);
    BlindSpotActivity blindSpotActivity() const;
    const QList<BrainstormService::ExecutionTrace::ProviderAttempt> &lastProviderAttempts() const
    {
        return m_lastProviderAttempts;
    }

    // The developer trace of a scan whose goal is the synthetic call's.
    void beginBlindSpotDevTrace(const BlindSpotRunIdentity &identity, const QString &goal, const QString &transcript,
        const QStringList &priorTitles, const std::optional<QString> &guidance,
        const std::optional<QString> &localContext, const QString &probe, const QString &theme);
    // The request as sorted JSON without the token and the can-probe flag; none when it cannot
    // be written.
    static std::optional<QString> blindSpotRequestPayload(const BlindSpotProviderRequest &request);
    // Closes the open attempt of `identity` as cancelled; nothing when it is closed or another's.
    void terminalizeActiveBlindSpotAttemptBeforeInvalidation(const BlindSpotRunIdentity &identity);

    // A new call: the provider attempts and the probe query go.
    void forgetScans();
    // An account change: the probe query the previous account's scan asked for goes.
    void forgetProbeQuery();

private:
    friend class StoreTestSeam;

    enum class ScanEnd { goOn, stop };
    struct ScanLeases;

    QCoro::Task<void> loop(TaskContext context, BlindSpotRunIdentity identity);
    QCoro::Task<void> closingScan(TaskContext context, BlindSpotRunIdentity identity);
    // The checks every scan passes before its window is read: a goal, a transcript worth
    // scanning and automatic scans on.
    bool mayScan() const;
    // The scan's window and the transcript's length now.
    std::pair<QString, qsizetype> scanInput() const;
    // Whether `identity` still may write: a loop's run while the call records, a closing scan's
    // while no newer run or call began.
    bool runIsCurrent(const BlindSpotRunIdentity &identity, bool closing) const;
    QCoro::Task<void> refreshAfterDebounce(TaskContext context);
    QCoro::Task<ScanEnd> scan(TaskContext context, BlindSpotRunIdentity identity, QString goal,
        CallAnalysisProfile profile, QString window, qsizetype count, bool closing = false);
    // The run's account, model lease and meeting history all still hold.
    bool leasesHold(const ScanLeases &leases) const;
    void finishSucceeded(BrainstormService::SuggestionResult result, const ScanLeases &leases, const QString &window,
        double startedAt, bool canProbe, bool closing);
    void finishFailed(const std::exception_ptr &error, bool cancelled, double startedAt);
    void endLoop(const BlindSpotRunIdentity &identity);
    double uptimeSeconds() const;
    double nowSeconds() const;

    BlindSpotsContext m_context;
    QList<BrainstormService::ExecutionTrace::ProviderAttempt> m_lastProviderAttempts;
    // The account the pending probe query was received under.
    std::optional<AccountOperationContext> m_probeQueryAccount;
    StoreProperty<BlindSpotScanDelay> m_scanDelay { BlindSpotScanDelay::none };
    // A due scan that has not had its turn yet: it skips the wait and the new-speech gate.
    bool m_scanOwed = false;
    std::optional<AnyTaskHandle> m_closingTask;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora
