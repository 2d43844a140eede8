#pragma once

// Everything the store is built from. Every collaborator can be replaced at construction; the
// application entry passes the five it owns and takes production() for the rest. A function
// whose service belongs to a subsystem that is not built yet stays empty until that subsystem
// fills in its default; callers check before calling.

#include "Config/KeySource.h"
#include "Models/Integrations/TeamService.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/PromptDictation.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace velmora {

class SessionBehaviourRecorder;

class AnswerActionDispatching;
class AppleAccountAuth;
class AppleWebAuth;
class GoogleAccountAuth;
class BackgroundLLMQueue;
class DeepgramStreamer;
class DevCallDiagnostics;
class GoogleAuth;
class KestromSessionPersistence;
class KeychainStore;
class LLMGateway;
class NetworkReachability;
class NotificationCenter;
class Clock;
class Sleeper;
class ChatArchiveStore;
class ImportBatchStore;
class SessionStore;
class TranscriptionService;
struct AppAppearance;
struct Suggestion;
enum class Permission;
struct AnalyticsEvent;
struct AudioBuffer;
namespace BrainstormService {
struct SuggestionResult;
}
struct BriefResponse;
namespace BriefService {
struct Source;
}
struct CalendarAgenda;
struct DeepgramAuth;
struct DiarizedUtterance;
struct FactCheckOutcome; // the checked claims and the optional web-search outcome
struct FetchedDocument;
struct FirefliesTranscript;
struct GoogleDriveCreatedFile; // GoogleDriveWriter.CreatedFile
struct GoogleEndpoints;
struct GoogleFileExportTable; // GoogleFileExport.Table
struct GoogleLinkedDocumentReference; // GoogleLinkedDocuments.Reference
struct GroundingSnippet;
struct LLMModel;
struct LedgerDecision; // DecisionLogService.LedgerDecision
struct LocalFinalPassModelSelection;
struct MicrosoftLinkedDocumentReference; // MicrosoftLinkedDocuments.Reference
struct RecordingSettingsSnapshot;
struct TranscriptEnhancementResult;
class TranscriptEntry;
struct TranscriptPolishLine;
struct HttpReply; // the status, headers and body of one HTTP exchange
struct UpcomingMeeting;
enum class LocalFinalPassTrigger;

namespace DecisionLogService {
struct Backend;
} // namespace DecisionLogService

namespace MeetingSync {
struct Backend;
} // namespace MeetingSync

namespace FunnelTracker {
struct Route;
} // namespace FunnelTracker

namespace appstate {
struct BlindSpotProviderRequest;
struct SignInClient;
struct FactCheckProviderRequest;

// The account subsystem's answer whether an owner has an unfinished account deletion.
enum class AccountDeletionAttempt {
    none,
    pending,
    recordsUnavailable,
};
} // namespace appstate

// An optional asynchronous hook that tests await at a named point; absent in the app.
using AppStateHook = std::function<QCoro::Task<void>(TaskContext)>;

struct AppStateDependencies
{
    template<typename T> using Async = QCoro::Task<T>;

    // The settings the store reads and writes; the standard suite when absent.
    std::optional<UserDefaults> defaults;
    std::shared_ptr<TranscriptionService> transcriber;
    std::shared_ptr<LLMGateway> llm;
    std::function<Async<QHash<QUuid, QString>>(TaskContext, QList<TranscriptPolishLine>)> transcriptPolisher;
    // The gateway of the transcript merge; neither it nor the polisher lets an answer read the
    // connected apps, since what they are given is outside text.
    std::shared_ptr<LLMGateway> transcriptMergeGateway;
    // Sees every usage event the store reports, whatever the funnel then sends (tests).
    std::function<void(const AnalyticsEvent &)> analytics;
    // Keeps the marks of the events that go through the store's sink for the session log; none
    // keeps none (production() and the application entry give the process's recorder).
    std::shared_ptr<SessionBehaviourRecorder> behaviourRecorder;
    // Where each stop writes the call's session log; none writes none (production() and the
    // application entry give the data directory's "SessionLogs").
    std::optional<QString> sessionLogFolder;
    // The backend the first-meeting answer goes to; the build's (Config::backendBaseURL()) when
    // absent. Without one the question is never asked.
    std::optional<QString> feedbackBaseURL;
    // Where the once-only funnel milestones go; none are sent when null (production() and the
    // application entry give the build's backend over the pinned session).
    std::shared_ptr<const FunnelTracker::Route> funnelRoute;
    std::shared_ptr<KeychainStore> credentialStore;
    std::shared_ptr<KestromSessionPersistence> kestromSessionPersistence;
    // The account backend sign-in talks to; the account client when null.
    std::shared_ptr<const appstate::SignInClient> signInClient;
    std::function<Async<std::optional<QString>>(TaskContext, bool)> accountDeletionAccessTokenProvider;
    // Sends the account deletion request instead of the backend session.
    std::function<Async<HttpReply>(TaskContext, QNetworkRequest, QByteArray verb, QByteArray body)>
        accountDeletionRequestSender;
    std::function<bool(QString accountID)> meetingSyncAccountStateForgetter; // main thread
    std::function<Async<void>(TaskContext, std::optional<QString> refreshToken)> googleGrantRevoker;
    // The Google sign-in; one over the store's hosts, clock and settings when none is given.
    std::shared_ptr<GoogleAuth> googleAuth;
    std::optional<QString> googleClientIDOverride;
    std::optional<QString> googleClientSecretOverride;
    // Where the Google clients send their requests (token refresh, revocation, Drive, Docs,
    // Sheets); Google's own hosts when null.
    std::shared_ptr<const GoogleEndpoints> googleEndpoints;
    std::function<Async<FetchedDocument>(TaskContext, QString documentID, QString accessToken)> googleDocsReader;
    std::function<Async<FetchedDocument>(TaskContext, GoogleLinkedDocumentReference, QString accessToken)>
        googleLinkedDocumentReader;
    std::function<Async<FetchedDocument>(TaskContext, QString spreadsheetID)> googlePublicSheetsReader;
    // The Google file picker: its loopback port (the stable one of "google-picker" when absent),
    // its wait in seconds (300 when absent), and the hand-off of the grant's access token to the
    // backend for the page's one-time code (the backend over the pinned session when empty).
    std::optional<quint16> googlePickerPort;
    std::optional<double> googlePickerTimeoutSeconds;
    std::function<Async<QString>(TaskContext, QString backendBaseURL, QString accessToken, QString state)>
        googlePickerHandoff;
    // In place of the build's backend URL, for the file picker.
    std::optional<QString> googlePickerBackendURL;
    std::function<Async<QList<UpcomingMeeting>>(TaskContext, QString accessToken, double horizon, int maxResults)>
        googlePrepMeetingsReader;
    std::function<Async<QList<UpcomingMeeting>>(TaskContext, QString accessToken, double horizon, int maxResults)>
        microsoftPrepMeetingsReader;
    // The Google calendar's event of the coming hour; the Calendar API when empty.
    std::function<Async<CalendarAgenda>(TaskContext, QString accessToken, QSet<QString> excluding)> googleAgendaReader;
    std::function<Async<CalendarAgenda>(TaskContext, QString accessToken, QSet<QString> excluding)>
        microsoftAgendaReader;
    // One Google calendar event by its id; the Calendar API when empty.
    std::function<Async<CalendarAgenda>(TaskContext, QString eventID, QString accessToken)> googleEventReader;
    // Where the Microsoft Graph reads go; Microsoft Graph's own host when absent.
    std::optional<QUrl> microsoftGraphHost;
    // Where the Microsoft 365 token refresh goes; Microsoft's identity platform when absent.
    std::optional<QUrl> microsoftAuthority;
    // The Microsoft 365 client id in place of the build's.
    std::optional<QString> microsoftClientIDOverride;
    std::function<Async<FetchedDocument>(TaskContext, MicrosoftLinkedDocumentReference, QString accessToken)>
        microsoftLinkedDocumentReader;
    // A downloaded file (a linked OneDrive file, a Drive search hit) read to text from its temporary
    // copy; the context importer when empty.
    std::function<Async<QString>(TaskContext, QString path)> downloadedFileImporter;
    std::function<Async<GoogleDriveCreatedFile>(
        TaskContext, QString title, GoogleFileExportTable table, QString accessToken)>
        googleSpreadsheetCreator;
    std::function<Async<QList<LedgerDecision>>(TaskContext, QString base, QString token)> decisionLedgerReader;
    // Where the decision ledger's requests go; the build's backend over the pinned session when null.
    std::shared_ptr<const DecisionLogService::Backend> decisionLedgerBackend;
    std::function<Async<BriefResponse>(
        TaskContext, UpcomingMeeting, QList<BriefService::Source>, QString base, QString token)>
        meetingBriefProvider;
    std::function<Async<QList<DiarizedUtterance>>(
        TaskContext, QByteArray wav, std::optional<QString> language, QString accessToken)>
        serverDiarizationProvider;
    std::function<Async<QList<DiarizedUtterance>>(
        TaskContext, QByteArray wav, QString language, QString apiKey, std::optional<int> speakersExpected)>
        assemblyDiarizationProvider;
    std::function<Async<std::optional<QString>>(TaskContext)> serverDiarizationAccessTokenProvider;
    std::function<void(const QUrl &)> externalURLOpener;
    // The account's Apple and Google sign-ins: their flows (the shared ones when null, not owned),
    // whether the Apple button shows the native sheet (the build's answer when absent), and the
    // account service they end at (the build's backend and pinned session when absent).
    AppleWebAuth *appleWebAuth = nullptr;
    GoogleAccountAuth *googleAccountAuth = nullptr;
    AppleAccountAuth *appleAccountAuth = nullptr;
    std::optional<bool> nativeAppleSignInOverride;
    std::optional<QString> accountServiceURL;
    QNetworkAccessManager *accountServiceNetwork = nullptr;
    std::shared_ptr<SessionStore> sessionStore;
    // Where meeting uploads and outbox deletions go; the build's backend when null.
    std::shared_ptr<const MeetingSync::Backend> meetingSyncBackend;
    // Owner-less copies of calls not yet filed; "$XDG_DATA_HOME/Brindove/Recovery" when null.
    std::shared_ptr<SessionStore> recoveryStore;
    // "$XDG_DATA_HOME/Brindove/Imports" and ".../ChatArchive" when null.
    std::shared_ptr<const ImportBatchStore> importBatchStore;
    std::shared_ptr<const ChatArchiveStore> chatArchiveStore;
    NotificationCenter *notificationCenter = nullptr; // not owned; production(): the default center
    std::shared_ptr<AnswerActionDispatching> answerActionDispatcher;
    std::function<bool(TranscriptionEngine)> transcriptionEngineSwitchOverride;
    std::shared_ptr<const RecordingSettingsSnapshot> initialTranscriptionSettings;
    std::function<std::shared_ptr<TranscriptionService>(TranscriptionEngine, QString language, QString glossary,
        QString localModel, std::optional<QString> languageHint)>
        transcriptionServiceFactory;
    std::function<bool()> localAudioModelsReady;
    std::optional<PromptDictation::Capture> dictationCapture;
    // Dictation's clock and sleeper (its "now" and its time limit); the system ones when null.
    Clock *dictationClock = nullptr;
    Sleeper *dictationSleeper = nullptr;
    PromptDictation::LocalFallbackFactory dictationLocalFallbackFactory;
    std::function<std::shared_ptr<TranscriptionService>(QString model, QString language, QString glossary)>
        localFinalPassServiceFactory;
    std::function<LocalFinalPassModelSelection(QString sessionModel, LocalFinalPassTrigger trigger)>
        localFinalPassModelSelector;
    std::function<std::shared_ptr<DeepgramStreamer>(
        DeepgramAuth auth, bool diarize, QString language, QStringList keyterms)>
        deepgramStreamerFactory;
    std::function<bool(TranscriptionEngine)> transcriptionEngineAvailability;
    std::shared_ptr<const DeepgramAuth> deepgramAuthOverride;
    std::shared_ptr<BackgroundLLMQueue> backgroundLLMQueue;
    std::function<Async<BrainstormService::SuggestionResult>(TaskContext, appstate::BlindSpotProviderRequest)>
        blindSpotSuggestionProvider;
    std::function<Async<FactCheckOutcome>(TaskContext, appstate::FactCheckProviderRequest, LLMModel)> factCheckProvider;
    std::function<Async<std::optional<QString>>(TaskContext)> blindSpotAccessTokenProvider;
    std::function<std::optional<QString>(QString, QStringList)> blindSpotSkillGuidanceProvider;
    // Whether a window of the app is the active one (the interface layer's answer); never when
    // empty. New blind-spot cards are announced only while it is not.
    std::function<bool()> applicationIsActive;
    // Announces newly admitted blind-spot cards; BlindSpotNotifier::post when empty.
    std::function<void(const QList<Suggestion> &, const QString &meetingTitle)> blindSpotNotificationPoster;
    std::function<Async<QList<GroundingSnippet>>(TaskContext)> connectedGlossarySourceProvider; // main thread
    std::shared_ptr<DevCallDiagnostics> devCallDiagnostics;
    // The store's clock and sleeper (recording lifecycle, routing, post-call passes); the system
    // ones when null (not owned).
    Clock *storeClock = nullptr;
    Sleeper *storeSleeper = nullptr;
    // The user's own AssemblyAI key for speaker labelling, read at each use (the app gives the
    // keyring cache's key).
    KeySource assemblyDiarizationAPIKey;
    // The account subsystem's check for an unfinished account deletion of an owner; nothing
    // pending when empty.
    std::function<appstate::AccountDeletionAttempt(const QString &ownerID)> accountDeletionAttemptCheck;
    // Applies an appearance to the application's windows; given by the interface layer.
    std::function<void(AppAppearance)> appearanceApplier;
    // Whether an on-device model's files are installed (the upgrade's caution says when the first
    // use downloads); false when empty.
    std::function<bool(const QString &modelID)> localModelDownloadedProvider;
    // Whether this computer has a network (not owned): an on-device model whose download could not
    // reach the hub is tried again once it comes back, and the failure says whether the computer
    // was offline. None: neither (the application entry gives the system's).
    NetworkReachability *networkReachability = nullptr;

    // Stand-ins for the captures (tests without a sound server); the real capture objects when
    // absent.
    struct CaptureStandIns
    {
        std::function<Async<void>(TaskContext, std::function<void(const AudioBuffer &)>)> startSystem;
        std::function<Async<void>(TaskContext)> stopSystem;
        std::function<Async<void>(TaskContext, bool noiseSuppression, std::function<void(const AudioBuffer &)>)>
            startMicrophone;
        std::function<void()> stopMicrophone;
        bool voiceProcessingActive = false;
    };
    // Points where tests and automation step in; all empty in the app. The store reads them, never
    // writes them.
    struct Hooks
    {
        // The two capture checks and the captures themselves.
        std::function<Async<Permission>(TaskContext)> microphonePermissionOverride;
        std::function<Async<bool>(TaskContext)> screenRecordingPermissionOverride;
        std::optional<CaptureStandIns> captureStandIns;
        // Awaited at named points of the recording lifecycle and the post-call passes.
        AppStateHook startRecordingSettleOverride;
        AppStateHook stopRecordingSettleOverride;
        AppStateHook localFinalPassSettleOverride;
        AppStateHook recordingStartBeforeTaskBody;
        AppStateHook serverDiarizationBeforeTaskBody;
        AppStateHook serverDiarizationAfterWAVSnapshot;
        AppStateHook deepgramRollbackReplayGate;
        AppStateHook firefliesBeforeModelTransport;
        // Decisions the store otherwise takes from the machine or the settings.
        std::optional<bool> keepRetainedAudioAfterLocalFinalPassOverride;
        std::optional<bool> microphoneIsolatedOverride;
        std::optional<bool> serverDiarizationEligibilityOverride;
        std::optional<bool> appleSignInRouteOverride;
        // The note-taking service's transcript and its merge, in place of the connector's.
        std::function<Async<FirefliesTranscript>(TaskContext, std::optional<QDateTime>, std::optional<double>)>
            firefliesTranscriptFetchOverride;
        std::function<Async<TranscriptEnhancementResult>(TaskContext, QList<TranscriptEntry> lines,
            FirefliesTranscript transcript, QDateTime date, QString first, QString second,
            QList<GroundingSnippet> snippets)>
            firefliesEnhancementOverride;
        std::function<Async<QByteArray>(QUrl)> mediaWAVExtractorOverride;
        // In place of the account's token fetch, which otherwise answers from the session at once.
        std::function<Async<std::optional<QString>>(TaskContext, bool forceRefresh)> kestromAccessTokenOverride;
        // In place of the Microsoft grant's token fetch, which has no grant to answer from yet.
        std::function<Async<std::optional<QString>>(TaskContext)> microsoftAccessTokenOverride;
        // Awaited before past-call history is read by the goal suggestion, the blind-spot loop,
        // the fact-check watch and the follow-ups.
        std::function<Async<void>(QString)> meetingHistoryBeforeProvider;
        std::function<Async<void>()> meetingBriefBeforeProvider;
        // Awaited once a saved call was read for the live call's context (previewing, attaching,
        // ranking), before it is used; the argument names which.
        std::function<Async<void>(QString)> pastCallReadBeforeUse;
        // Awaited after each scan of an attached folder, with the folder's path.
        std::function<Async<void>(TaskContext, QString)> contextFolderAfterScan;
        // In place of the build's backend URL, for the meeting brief.
        std::optional<QString> meetingBriefBackendURL;
        std::function<Async<void>()> connectedGlossaryBeforeRankerTransport;
        std::function<Async<void>()> connectedGlossaryBeforeModelLeaseCapture;
        std::function<Async<void>()> connectedGlossaryBeforeSourceTransport;
        std::function<Async<void>()> firefliesMeetingListBeforeFetchOverride;
        std::optional<quint64> goalSuggestionDelayNanosecondsForTesting;
        std::optional<quint64> factCheckDelayNanosecondsForTesting;
        // The team sources a workflow takes as configured, in place of the app's own (none).
        std::optional<QList<TeamService>> teamServicesOverride;
        // The account backend the deletion request goes to, in place of the build's.
        std::optional<QString> accountBackendURLOverride;
    };
    Hooks hooks;

    // The app's collaborators: every default that exists, over the given credential store,
    // session store and notification center.
    static AppStateDependencies production(std::shared_ptr<KeychainStore> credentialStore,
        std::shared_ptr<SessionStore> sessionStore, NotificationCenter *notificationCenter);
    // Fills what a caller left empty with its production default.
    void fillDefaults();
};

} // namespace velmora
