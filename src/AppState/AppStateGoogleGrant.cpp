// Handing the Google workspace grant to Google reads and writes: only the current account's
// grant, refreshed when it is about to expire, and cleared and revoked when Google rejects it or
// it belongs to another account.

#include "AppState.h"

#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Integrations/GoogleAuth.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qint64 currentGoogleScopeVersion = 8;

QString trimmedOwner(const std::optional<QString> &id)
{
    return id ? text::trimmed(*id) : QString();
}

// A grant made under an account only for that account; one made while signed out only while
// no one is signed in.
bool grantVisible(const std::optional<QString> &owner, const std::optional<QString> &current, bool sessionExists)
{
    const QString stored = trimmedOwner(owner);
    const QString account = trimmedOwner(current);
    if (stored.isEmpty())
        return !sessionExists && account.isEmpty();
    return !account.isEmpty() && stored == account;
}

bool cacheHoldsGrantAt(quint64 revision)
{
    const std::optional<Config::GoogleGrantSnapshot> cached = Config::googleGrantSnapshot();
    return cached && cached->revision == revision;
}

} // namespace

QString AppState::googleClientID() const
{
    return text::trimmed(m_dependencies.googleClientIDOverride.value_or(Config::googleClientID()));
}

QString AppState::googleClientSecret() const
{
    return text::trimmed(m_dependencies.googleClientSecretOverride.value_or(Config::googleClientSecret()));
}

qint64 AppState::googleScopeVersion() const
{
    return userDefaults().integer(u"google.scopeVersion"_s).value_or(0);
}

const GoogleEndpoints &AppState::googleEndpoints() const
{
    static const GoogleEndpoints google = GoogleEndpoints::google();
    return m_dependencies.googleEndpoints ? *m_dependencies.googleEndpoints : google;
}

QList<GoogleService> AppState::grantedGoogleServices() const
{
    QList<GoogleService> services;
    if (!googleConnected.value() || googleScopeVersion() < currentGoogleScopeVersion)
        return services;
    const QSet<GoogleService> granted = Config::googleGrantedServices();
    for (const GoogleService service : GoogleService::requestable())
        if (granted.contains(service))
            services.append(service);
    return services;
}

bool AppState::googleHasDocsScope() const
{
    return grantedGoogleServices().contains(GoogleService::docs);
}

bool AppState::googleHasSheetsScope() const
{
    return grantedGoogleServices().contains(GoogleService::sheets);
}

std::optional<Config::GoogleGrantSnapshot> AppState::activeGoogleGrantSnapshot()
{
    if (!googleConnected.value())
        return std::nullopt;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = Config::googleGrantSnapshot();
    if (!snapshot)
        return std::nullopt;
    const Config::KestromSessionSnapshot session = Config::kestromSessionSnapshot();
    const std::optional<QString> current = session.session ? session.session->accountScopeID() : std::nullopt;
    if (grantVisible(snapshot->ownerAccountID, current, session.session.has_value()))
        return snapshot;
    // Another account's grant is never handed out: it is cleared and its refresh token revoked.
    clearGoogleWorkspaceGrant(true, false);
    return std::nullopt;
}

QCoro::Task<std::optional<Config::GoogleGrantSnapshot>> AppState::refreshedGoogleGrant(
    TaskContext context, Config::GoogleGrantSnapshot snapshot)
{
    QPointer<AppState> self(this);
    std::exception_ptr failure;
    try {
        GoogleAuth::Options options;
        options.endpoints = googleEndpoints();
        options.clock = &storeClockRef();
        const GoogleTokens tokens = co_await GoogleAuth::validTokens(
            context, googleClientID(), googleClientSecret(), snapshot.tokens, sharedURLSession(), options);
        if (!self)
            throw CancellationError();
        KeychainStore *const keychain = m_dependencies.credentialStore.get();
        if (!keychain)
            co_return std::nullopt;
        co_return Config::acceptGoogleTokenRefresh(tokens, snapshot, *keychain);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw CancellationError();
    // A failure of a grant that was replaced or removed meanwhile concerns no one.
    if (!cacheHoldsGrantAt(snapshot.revision))
        co_return std::nullopt;
    if (handleGoogleAuthError(failure))
        co_return std::nullopt;
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<Config::GoogleGrantSnapshot>> AppState::freshGoogleGrant(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredActionLease)
{
    std::optional<GoogleWorkspaceActionLease> lease = requiredActionLease;
    if (!lease) {
        lease = captureGoogleWorkspaceActionLease(true);
        if (!lease)
            co_return std::nullopt;
    }
    if (!lease->requiresGrant || !isGoogleWorkspaceActionCurrent(*lease))
        co_return std::nullopt;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = activeGoogleGrantSnapshot();
    if (!snapshot) {
        lastError = u"Connect Google Calendar first."_s;
        co_return std::nullopt;
    }
    if (googleScopeVersion() < currentGoogleScopeVersion) {
        lastError = u"Reconnect Google (Settings) to grant Docs & Sheets access."_s;
        co_return std::nullopt;
    }
    QPointer<AppState> self(this);
    std::optional<Config::GoogleGrantSnapshot> refreshed;
    try {
        refreshed = co_await refreshedGoogleGrant(context, *snapshot);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        if (self && isGoogleWorkspaceActionCurrent(*lease))
            lastError = userErrorDescription(std::current_exception(), u"Google could not be reached."_s);
        co_return std::nullopt;
    }
    if (!self || !refreshed || !isGoogleWorkspaceActionCurrent(*lease) || !cacheHoldsGrantAt(refreshed->revision))
        co_return std::nullopt;
    co_return refreshed;
}

bool AppState::handleGoogleAuthError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const GoogleAuthError &authError) {
        if (authError.kind() != GoogleAuthError::Kind::server || authError.oauthCode() != u"invalid_grant"_s)
            return false;
    } catch (...) {
        return false;
    }
    clearGoogleWorkspaceGrant(true, false);
    googleGrantExpired = true;
    googleConnectionError = u"Google access expired. While Brindove is in Google's testing mode, connections expire "
                            u"every 7 days — reconnect to continue. Your settings and granted services are kept."_s;
    return true;
}

void AppState::clearGoogleWorkspaceGrant(bool revoking, bool preservingCurrentWorkspace)
{
    googleConnectionMutatedSinceLaunch = true;
    // A running connect attempt is superseded.
    ++googleConnectionAttemptRevision;
    googleConnecting = false;
    const std::optional<Config::GoogleGrantSnapshot> cached = Config::googleGrantSnapshot();
    const std::optional<QString> refreshToken = cached ? cached->tokens.refreshToken : std::nullopt;
    if (revoking && !refreshToken && !persistedConnectionStateLoaded)
        revokeStartupGoogleGrantWhenLoaded = true;
    KeychainStore *const keychain = m_dependencies.credentialStore.get();
    const bool written = keychain && Config::clearGoogleGrant(*keychain);
    if (Config::googleGrantSnapshot()) {
        googleConnectionError = u"Google could not be disconnected securely. Try again."_s;
        lastError = googleConnectionError.value();
        googleConnected = true;
        return;
    }
    googleConnected = false;
    if (written) {
        googleConnectionError = std::nullopt;
    } else {
        googleConnectionError = u"Google disconnected, but old credential cleanup is still pending."_s;
        lastError = googleConnectionError.value();
    }
    googleGrantExpired = false;
    if (preservingCurrentWorkspace)
        ++googleWorkspaceContextGeneration;
    else
        clearGoogleWorkspaceDerivedState();
    // Reminders need the calendar scope; the prompt designs name the connected apps.
    applyReminderSettings();
    rebuildPromptWorkflows();
    if (revoking && refreshToken)
        rememberGoogleRefreshTokenForRevocation(refreshToken);
}

void AppState::clearGoogleWorkspaceDerivedState()
{
    // Every Google lease taken before is stale from here on.
    ++googleWorkspaceContextGeneration;
    groundingCache.clear();
    stopGoalSuggestion();
    invalidateBlindSpotWork();
    clearGoogleGroundedAssistantState(false);

    QList<ImportedContextFile> files = contextFiles.value();
    const auto fromGoogle = [](const ImportedContextFile &file) {
        if (file.origin)
            return *file.origin == ImportedContextOrigin::googleWorkspace;
        // Files stored before origins were recorded are known by their name.
        return file.name.startsWith(u"Calendar · "_s) || file.name.startsWith(u"Doc · "_s)
            || file.name.startsWith(u"Sheet · "_s);
    };
    // A call set up from the calendar loses the setup with the grant; a goal the user typed stays.
    const bool fromCalendar = syncedCalendarEvent.value() || appliedMeetingContext.value()
        || std::any_of(files.cbegin(), files.cend(), [](const ImportedContextFile &file) {
               return file.origin && *file.origin == ImportedContextOrigin::googleWorkspace
                   && file.name.startsWith(u"Calendar · "_s);
           });
    syncedCalendarEvent = std::nullopt;
    appliedMeetingContext = std::nullopt;
    calendarSyncNote = QString();
    if (fromCalendar) {
        meetingTitle = QString();
        setCallGoal(QString());
        callAttendeeCount = 0;
    } else if (goalWasProposed.value()) {
        isApplyingProposedGoal = true;
        setCallGoal(QString());
        isApplyingProposedGoal = false;
        goalWasProposed = false;
    }
    suggestedGoal = std::nullopt;

    // A saved context set that drew on Google goes whole; otherwise only the Google files go.
    if (appliedAccountContextSet && appliedAccountContextSet->containsGoogleWorkspaceSource) {
        contextFiles = QList<ImportedContextFile>();
        contextNotes = QString();
        appliedAccountContextSet = std::nullopt;
    } else if (files.removeIf(fromGoogle) > 0) {
        contextFiles = files;
    }

    Qt::beginPropertyUpdateGroup();
    upcomingMeetings = QList<UpcomingMeeting>();
    prepMeetings = QList<UpcomingMeeting>();
    preparingEvent = std::nullopt;
    prepLoading = false;
    meetingBriefs = QHash<QString, MeetingBrief>();
    pendingSpreadsheetExport = std::nullopt;
    lastCreatedSpreadsheet = std::nullopt;
    lastCreatedSpreadsheetTitle = std::nullopt;
    Qt::endPropertyUpdateGroup();
    briefsRequested.clear();

    // The live suggestion loops go on without Google data.
    if (m_recording->status().value().kind == RecordingStatus::recording) {
        startBrainstorming();
        startGoalSuggestion();
    }
}

void AppState::clearGoogleGroundedAssistantState(bool preservingOwnWork)
{
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    // Each run revision advances so a cancelled run that still resumes writes nothing back.
    ++refineRunRevision;
    if (refineTask)
        refineTask->cancel();
    refineTask.reset();
    refiningTarget = std::nullopt;
    if (followUpTask)
        followUpTask->cancel();
    followUpTask.reset();
    supersedePendingClarification();
    if (answerProposalTask)
        answerProposalTask->cancel();
    answerProposalTask.reset();

    m_liveAnswer->clear();
    if (!preservingOwnWork)
        aiHistory = QList<AIExchange>();
    aiExchangeEvidence = QList<AIExchange>();
    clearAnswerMachinery();
    carriedFollowUpPrompts.clear();
    answerActions = QList<AnswerActionPlanner::Action>();

    ++answerActionRunRevision;
    pendingAnswerAction = std::nullopt;
    runningAnswerAction = std::nullopt;
    answerActionResult = std::nullopt;
    // The per-item detail of that result goes with it.
    answerActionItemResults = QList<AnswerActionItemResult>();
    proposedArguments.clear();
    refineUndo = QHash<AnswerRefine::Target, appstate::RefineUndo>();

    lastStructuredArtifact = std::nullopt;
    factClaims = QList<FactClaim>();
    factCheckError = std::nullopt;
    factCheckSearch = std::nullopt;

    blindSpotPendingProbeQuery.reset();
    opportunityStatusMessage = std::nullopt;
    opportunityIsRunning = false;
    blindSpotProfileRefreshPending = false;
    callAnalysisProfileRevision = callAnalysisProfileRevision.value() + 1;
    if (!preservingOwnWork)
        suggestions = QList<Suggestion>();
    efficiencyFollowUp = std::nullopt;
    sessionOpenQuestions = std::nullopt;
}

void AppState::rememberGoogleRefreshTokenForRevocation(const std::optional<QString> &refreshToken)
{
    if (!refreshToken)
        return;
    const QString token = text::trimmed(*refreshToken);
    if (token.isEmpty())
        return;
    if (!orphanedGoogleRefreshTokens.contains(token))
        orphanedGoogleRefreshTokens.append(token);
    // A running attempt drains the queue when it finishes; an installed grant keeps it waiting.
    if (googleConnecting.value() || Config::googleGrantSnapshot())
        return;
    drainOrphanedGoogleRevocations();
}

void AppState::drainOrphanedGoogleRevocations()
{
    const QStringList tokens = std::exchange(orphanedGoogleRefreshTokens, {});
    for (const QString &token : tokens)
        enqueueGoogleRevocation(token);
}

void AppState::enqueueGoogleRevocation(const QString &token)
{
    std::optional<AnyTaskHandle> previous = googleRevocationTask;
    ++googleRevocationRevision;
    auto revoker = m_dependencies.googleGrantRevoker;
    // Each revocation waits for the one before it: one request at a time, in queue order.
    googleRevocationTask
        = m_lifetime.spawn([previous = std::move(previous), revoker, token](TaskContext context) -> QCoro::Task<void> {
              if (previous)
                  co_await previous->wait();
              if (revoker)
                  co_await revoker(context, token);
          });
}

} // namespace velmora
