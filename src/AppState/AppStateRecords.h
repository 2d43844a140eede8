#pragma once

// The small value types the store declares for itself: status enumerations, notices, leases,
// requests and task records. They live in namespace velmora::appstate, and callers name them so
// (appstate::RecordingStatus).

#include "Config/ConfigCredentials.h"
#include "Config/KestromSessionPersistence.h"
#include "Dev/SyntheticCallReplayService.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/Persistence/MeetingSyncLeases.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TasksArtifact.h"
#include "Models/TranscriptEntry.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Transcription/RecordingSettingsSnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

class QDebug;

namespace velmora {
class DeepgramHandoffState;
class DeepgramPreReadyBuffer;
class RecordingGenerationToken;
class TranscriptionRouteLease;
class TranscriptionService;
} // namespace velmora

namespace velmora::appstate {

// Recording state of the current call.
struct RecordingStatus
{
    enum Kind {
        error, // with `message`
        idle,
        starting,
        recording,
        paused,
        stopping,
    };
    Kind kind = idle;
    QString message; // only for error

    constexpr RecordingStatus() = default;
    RecordingStatus(Kind k)
        : kind(k)
    { }
    static RecordingStatus makeError(QString message);

    bool isError() const { return kind == error; }
    friend bool operator==(const RecordingStatus &, const RecordingStatus &) = default;
};

// Preparation state of the transcriber (model download and prewarm).
struct TranscriptionState
{
    enum Kind {
        failed, // with `reason`
        idle,
        preparing,
        ready,
    };
    Kind kind = idle;
    QString reason; // only for failed

    constexpr TranscriptionState() = default;
    TranscriptionState(Kind k)
        : kind(k)
    { }
    static TranscriptionState makeFailed(QString reason);

    friend bool operator==(const TranscriptionState &, const TranscriptionState &) = default;
};

// --- Status enumerations -----------------------------------------------------------------------

// State of the connected-glossary proposal run.
struct ConnectedGlossarySuggestionStatus
{
    enum Kind {
        unavailable, // with `message`: why, and what to do
        failed, // with `message`: the error
        idle,
        loading,
        ready,
        empty,
    };
    Kind kind = idle;
    QString message; // only for unavailable and failed

    constexpr ConnectedGlossarySuggestionStatus() = default;
    ConnectedGlossarySuggestionStatus(Kind k)
        : kind(k)
    { }
    static ConnectedGlossarySuggestionStatus makeUnavailable(QString message);
    static ConnectedGlossarySuggestionStatus makeFailed(QString message);

    friend bool operator==(const ConnectedGlossarySuggestionStatus &, const ConnectedGlossarySuggestionStatus &)
        = default;
};

enum class SignedOutReason {
    sessionMissingAtLaunch, // the app started without a usable stored account session
    expired, // the session expired or was refused while the app ran
};

inline size_t qHash(SignedOutReason reason, size_t seed = 0) noexcept
{
    return size_t(reason) ^ seed;
}

// The answer of a calendar read used by calendar preparation and reminders.
struct CalendarAnswer
{
    enum Kind {
        meetings, // with `upcoming`
        unavailable, // no calendar connected or readable
        unreadable, // the read failed
    };
    Kind kind = unavailable;
    QList<UpcomingMeeting> upcoming; // only for meetings

    friend bool operator==(const CalendarAnswer &, const CalendarAnswer &) = default;
};

// --- Notices and undo records --------------------------------------------------------------------

// Shown after the account session was lost without the user asking; `email` when known.
struct SignedOutNotice
{
    SignedOutReason reason = SignedOutReason::expired;
    std::optional<QString> email;

    friend bool operator==(const SignedOutNotice &, const SignedOutNotice &) = default;
};

// A notice the automation hooks force over the window; identified by `id`.
struct LiveTestMandatoryNotice
{
    QString id;
    QString message;

    friend bool operator==(const LiveTestMandatoryNotice &, const LiveTestMandatoryNotice &) = default;
};

// A capture track stopped delivering audio during a recording: "system audio" or "microphone".
struct CaptureStalled
{
    QString track;

    friend bool operator==(const CaptureStalled &, const CaptureStalled &) = default;
};

// The calendar event the current call is bound to; its context file is "Calendar · " + title.
struct SyncedCalendarEvent
{
    QString id;
    QString title;

    friend bool operator==(const SyncedCalendarEvent &, const SyncedCalendarEvent &) = default;
};

// A calendar meeting's context applied to the call, with what it replaced, for undo.
struct AppliedMeetingContext
{
    QString meetingID;
    QString contextFileName;
    QString previousTitle;
    QString previousGoal;
    std::optional<QString> previousSuggestedGoal;
    int previousAttendeeCount = 0;

    friend bool operator==(const AppliedMeetingContext &, const AppliedMeetingContext &) = default;
};

// One answer rewrite: the text before and after.
struct RefineUndo
{
    QString original;
    QString refined;

    friend bool operator==(const RefineUndo &, const RefineUndo &) = default;
};

// A connector write waiting for the user's confirmation, with the connection it was proposed
// under so that a confirmation after the connection changed is refused.
struct PendingAnswerAction
{
    QString id;
    AnswerActionPlanner::Action action;
    QHash<QString, QString> fields;
    QStringList fieldOrder;
    QList<TasksArtifact::Item> items;
    std::optional<quint64> connectionScope;
    std::optional<MCPConnectionLease> connectionLease;
    // Answer actions: the staged fields that say where the write goes or who receives it, sorted;
    // the confirm sheet marks them.
    QStringList destinationKeys;

    friend bool operator==(const PendingAnswerAction &, const PendingAnswerAction &) = default;
};

// --- Leases --------------------------------------------------------------------------------------

// The identity of a connector manager object (MCPConnectionManager::objectIdentity()).
using ObjectIdentity = quint64;

// The account a piece of asynchronous work started for. Captured before the work starts and
// compared with the live state after every suspension (AccountScope::operationContextIsCurrent).
// Never changed after capture.
struct AccountOperationContext
{
    std::optional<QString> accountScopeID;
    quint64 accountLifecycleRevision = 0;
    bool tracksMCP = false;
    std::optional<ObjectIdentity> mcpManagerID;
    std::optional<MCPAccountLease> mcpAccountLease;
    // Captured whether or not tracksMCP is set; none without a manager.
    std::optional<quint64> mcpGroundingScope;
    std::optional<AgenticReadExecutor> agenticReadExecutor;
    bool wasRecording = false;
};

// The account a model call is bound to. Holds the access token: its debug form redacts it.
struct AccountBoundModelLease
{
    std::optional<QString> accountScopeID;
    quint64 lifecycleRevision = 0;
    std::optional<QString> accessToken;
};
QDebug operator<<(QDebug debug, const AccountBoundModelLease &lease);

// The Google workspace context a job started under; compared whole with a fresh capture.
struct GoogleWorkspaceContextLease
{
    quint64 generation = 0;
    bool sessionExists = false;
    std::optional<QString> accountScopeID;
    quint64 grantLifecycleRevision = 0;

    // "<generation>|<true|false>|<scope id or ->|<grant lifecycle revision>"
    QString cacheKey() const;

    friend bool operator==(const GoogleWorkspaceContextLease &, const GoogleWorkspaceContextLease &) = default;
};

// A lease for one Google workspace read or write.
struct GoogleWorkspaceActionLease
{
    quint64 generation = 0;
    bool sessionExists = false;
    std::optional<QString> accountScopeID;
    quint64 grantLifecycleRevision = 0;
    bool requiresGrant = false;
    std::optional<QString> grantOwnerAccountID;

    friend bool operator==(const GoogleWorkspaceActionLease &, const GoogleWorkspaceActionLease &) = default;
};

// A transcript enhancement or meeting import from the linked note-taking service.
struct FirefliesWorkspaceLease
{
    QUuid sessionID;
    quint64 revision = 0;
    std::optional<ObjectIdentity> connectionManagerID;
    std::optional<MCPReadRequestLease> readRequestLease;

    friend bool operator==(const FirefliesWorkspaceLease &, const FirefliesWorkspaceLease &) = default;
};

// A developer replay of a recorded call. Every copy of one lease shares its ownership holder: the
// chunk dispatch writes the digest of each line it admits for the replay, so only other changes
// of the transcript end the lease.
struct SyntheticCallReplayLease
{
    QUuid callID;
    int generation = 0;
    quint64 statusRevision = 0;
    AccountOperationContext account;
    std::shared_ptr<SyntheticCallReplayService::TranscriptOwnership> transcriptOwnership;
};

// The saved-call history an asynchronous history job started under.
struct MeetingHistoryLease
{
    QString ownerID;
    quint64 revision = 0;

    friend bool operator==(const MeetingHistoryLease &, const MeetingHistoryLease &) = default;
};

struct ConnectedGlossaryRequestLease
{
    QString query;
    AccountOperationContext account;
};

// A media file attached in the ask composer, with the recording settings of the moment.
struct MediaAttachmentRequestLease
{
    AccountOperationContext account;
    RecordingSettingsSnapshot settings;
};

struct GoogleConnectRequestLease
{
    AccountOperationContext account;
};

// --- Requests ------------------------------------------------------------------------------------

struct RecordingStartRequest
{
    AccountOperationContext account;
};

struct LocalFinalPassRequest
{
    AccountOperationContext account;
};

// One speaker-labelling run over the retained call audio. Holds the user's speech-API key: its
// debug form redacts it.
struct DiarizationRequest
{
    QUuid runID;
    AccountOperationContext account;
    QUuid sessionID;
    int chunkGeneration = 0;
    quint64 retainedAudioRevision = 0;
    QDateTime sessionAudioStart;
    double retainedAudioDuration = 0;
    bool retainedAudioWasTruncated = false;
    QList<TranscriptEntry> transcriptSnapshot;
    double maximumLiveWindowSeconds = 0;
    QString language;
    bool useManagedServer = false;
    QString assemblyAPIKey;
    std::optional<int> speakersExpected;
};
QDebug operator<<(QDebug debug, const DiarizationRequest &request);

struct AccountDeletionRequest
{
    QUuid operationID;
    QString ownerID;
    AccountOperationContext account;
};

// The account identity refresh that an account deletion requires first. `starting` holds the
// session with its tokens; there is deliberately no debug form.
struct AccountDeletionIdentityRefreshRequest
{
    QUuid operationID;
    Config::KestromSessionSnapshot starting;
};

struct SyncedMeetingDeletionRequest
{
    QUuid operationID;
    MeetingDeletionOutbox::FlushRequest flushRequest;
    QSet<QUuid> localSessionIDs;

    friend bool operator==(const SyncedMeetingDeletionRequest &, const SyncedMeetingDeletionRequest &) = default;
};

// The upload of an owner's backlog of saved calls, started from the settings.
struct MeetingSyncBacklogRequest
{
    QString ownerID;
    velmora::MeetingSync::AccountLease accountLease;
    MeetingDeletionOutbox::FlushRequest deletionFlushRequest;
    // As listed: the calls that still need an upload are read in full when it starts.
    QList<SavedSessionSummary> sessions;
};

// The inputs of one blind-spot scan. Holds the account access token: its debug form redacts it.
// The connector evidence sources join it with their type (live copilot watches).
struct BlindSpotProviderRequest
{
    QString goal;
    QString transcript;
    QStringList priorTitles;
    std::optional<QString> accessToken;
    std::optional<QString> guidance;
    std::optional<QString> context;
    QString probe;
    QString theme;
    bool grounded = false;
    bool canProbe = false;
    CallAnalysisProfile analysisProfile;
    QList<OpportunityEvidenceSource> externalSources;

    friend bool operator==(const BlindSpotProviderRequest &, const BlindSpotProviderRequest &) = default;
};
QDebug operator<<(QDebug debug, const BlindSpotProviderRequest &request);

// The inputs of one fact check. Holds the account access token: its debug form redacts it.
struct FactCheckProviderRequest
{
    QString transcript;
    QString context;
    std::optional<QString> accessToken;
    std::optional<QString> extraGuidance;
    bool searchWeb = false;
    // The call's own words, which a quoted inconsistency must be found in; `transcript` may open
    // with the call's digest. None: `transcript` itself.
    std::optional<QString> verbatimTranscript;

    friend bool operator==(const FactCheckProviderRequest &, const FactCheckProviderRequest &) = default;
};
QDebug operator<<(QDebug debug, const FactCheckProviderRequest &request);

// --- Task records, caches and developer traces ---------------------------------------------------

struct AppliedAccountContextSet
{
    QUuid id;
    QString ownerNamespace;
    bool containsGoogleWorkspaceSource = false;

    friend bool operator==(const AppliedAccountContextSet &, const AppliedAccountContextSet &) = default;
};

// The result of reading a team's decision ledger for grounding an answer.
struct LedgerGroundingRead
{
    std::optional<GroundingSnippet> snippet;
    GroundingReadState read = GroundingReadState::notRead;

    friend bool operator==(const LedgerGroundingRead &, const LedgerGroundingRead &) = default;
};

// One blind-spot run: the store's blind-spot generation and the call it ran for.
struct BlindSpotRunIdentity
{
    int generation = 0;
    QUuid sessionID;

    friend bool operator==(const BlindSpotRunIdentity &, const BlindSpotRunIdentity &) = default;
};

// Developer trace of one connector probe inside a blind-spot run.
struct BlindSpotConnectorDevTrace
{
    QString probeID;
    double startedAt = 0;
    double completedAt = 0;
    int latencyMs = 0;
    QString outcome;
    int resultCount = 0;
    QStringList sourceIDs;

    friend bool operator==(const BlindSpotConnectorDevTrace &, const BlindSpotConnectorDevTrace &) = default;
};

// Developer trace of one blind-spot run for the automation hooks.
struct BlindSpotDevTrace
{
    int generation = 0;
    QString sessionID; // the run's session id in its textual UUID form
    double preparedAt = 0;
    QString goal;
    QString transcript;
    QStringList priorTitles;
    std::optional<QString> guidance;
    std::optional<QString> localContext;
    std::optional<QString> context;
    QString probe;
    QString theme;
    bool grounded = false;
    std::optional<QString> requestPayload;
    std::optional<double> tokenLookupStartedAt;
    std::optional<double> tokenLookupCompletedAt;
    std::optional<double> connectorStartedAt;
    std::optional<double> connectorCompletedAt;
    QList<BlindSpotConnectorDevTrace> connectorWorkflows;
    std::optional<double> connectorPackStartedAt;
    std::optional<double> connectorPackCompletedAt;
    std::optional<double> providerStartedAt;
    std::optional<double> providerCompletedAt;

    friend bool operator==(const BlindSpotDevTrace &, const BlindSpotDevTrace &) = default;
};

// What the launch load of persisted connection state reads off the main thread in one pass;
// the main thread installs it only while both cache revisions are unchanged.
struct PersistedConnectionSnapshot
{
    Config::LoadedGoogleGrant googleGrantLoad;
    KestromSessionLoadResult kestromSessionLoad;
    quint64 googleCacheRevision = 0;
    quint64 kestromCacheRevision = 0;
};

// A running call's hand-off to the cloud stream: what to go back to if the stream fails, and
// the objects the hand-off is settled through. Settled only through its own generation token.
struct PendingDeepgramHandoff
{
    RecordingSettingsSnapshot settings; // the call's settings with the previous engine
    std::shared_ptr<TranscriptionService> previousTranscriber;
    std::shared_ptr<TranscriptionRouteLease> previousRouteLease;
    std::shared_ptr<DeepgramHandoffState> state;
    std::shared_ptr<DeepgramPreReadyBuffer> preReadyBuffer;
    std::shared_ptr<RecordingGenerationToken> generationToken;
};

} // namespace velmora::appstate
