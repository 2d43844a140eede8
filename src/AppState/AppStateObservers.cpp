// The store's account-notification observers and its teardown.

#include "AppState.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/Focus/Focus.h"
#include "AppState/GlossaryGrowth/SignInDomainGlossary.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/HistorySuggestions/HistorySuggestions.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingBriefs/MeetingBriefs.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/ProviderSignIn/ProviderSignIn.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/Reflection/Reflection.h"
#include "AppState/Research/Research.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/SupportExport/SupportExport.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Detection/CallNotifier.h"
#include "Integrations/DeepgramStreamer.h"
#include "Integrations/KestromSessionNotifications.h"
#include "MCP/MemoryServerController.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Subscribes the store to four Kestrom session notifications and keeps the returned ids for the
// destructor. Does nothing without a notification center. Nothing here checks for an earlier
// subscription, so a second call would register a second set of observers and overwrite the ids
// needed to remove the first.
void AppState::installSessionLifecycleObservers()
{
    if (!notificationCenter)
        return;
    // Each observer holds the store weakly: a notification queued before teardown but delivered
    // after it does nothing.
    QPointer<AppState> weak(this);
    // Wraps a store handler so that it runs only while the weak pointer still resolves. The inner
    // lambda takes copies of the pointer and the moved body, since it outlives this function's
    // locals. Handlers get the store as an argument and therefore need no capture of their own.
    auto observe = [&](const QString &name, std::function<void(AppState &, const QVariantMap &)> body) {
        return notificationCenter->observe(name, this, [weak, body = std::move(body)](const QVariantMap &info) {
            if (AppState *state = weak.data())
                body(*state, info);
        });
    };
    const auto adopted = observe(KestromSessionNotifications::adoptedName(),
        [](AppState &s, const QVariantMap &info) { s.sessionAdopted(info); });
    const auto expired = observe(KestromSessionNotifications::expiredName(),
        [](AppState &s, const QVariantMap &) { s.accountScope().handleSessionExpired(); });
    const auto refreshed = observe(KestromSessionNotifications::refreshedName(),
        [](AppState &s, const QVariantMap &info) { s.sessionRefreshed(info); });
    const auto contextChanged = observe(KestromSessionNotifications::accountContextChangedName(),
        [](AppState &s, const QVariantMap &) { s.accountContextChanged(); });
    // The destructor walks this list to unsubscribe, so an observer added above must be added here
    // too.
    sessionObservers = { adopted, refreshed, expired, contextChanged };
}

// Makes a newly adopted session the store's account, but only after the payload passes each check
// below. Any mismatch returns early without touching store state, because a notification can
// arrive after the session it describes has been replaced.
void AppState::sessionAdopted(const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(u"adoption"_s);
    // The type must match exactly. A missing key yields an invalid QVariant, which fails here too,
    // so value() below never falls back to a default-constructed adoption.
    if (value.metaType() != QMetaType::fromType<KestromSessionAdoption>())
        return;
    const auto adoption = value.value<KestromSessionAdoption>();
    const std::optional<QString> scope = adoption.session.accountScopeID();
    if (!scope)
        return;
    // The payload is compared with the credential cache by revision, scope and access token
    // together, so an adoption overtaken by a newer session is dropped instead of switching the
    // store back.
    if (!Config::credentialCache().isCurrentKestromSession(adoption.revision, *scope, adoption.session.accessToken))
        return;
    // A second, separate counter: the adoption also has to belong to the lifecycle revision that
    // the configuration reports now, even when its credentials still match.
    if (Config::kestromSessionSnapshot().lifecycleRevision != adoption.lifecycleRevision)
        return;
    // The account scope takes the session before the card road is told to follow the account, the
    // same order accountContextChanged keeps.
    m_accountScope->applySession(adoption.session, true);
    m_cardRoad->followJournalAccount();
    appstate::applySignInDomainToGlossary(userDefaults(), adoption.session.email, connectedGlossaryRejectedKeys);
}

// Passes a token refresh on to the account scope. Unlike an adoption, it neither moves the card
// road nor touches the glossary.
void AppState::sessionRefreshed(const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(u"refresh"_s);
    if (value.metaType() != QMetaType::fromType<KestromSessionRefresh>())
        return;
    const auto refresh = value.value<KestromSessionRefresh>();
    // The refresh judges its own currency; one that has been overtaken is ignored.
    if (!refresh.isCurrent())
        return;
    // Both sessions are handed over, so the account scope can relate the refreshed one to the one
    // it replaces.
    m_accountScope->handleVerifiedSessionRefresh(refresh.previousSession, refresh.refreshedSession);
}

// Realigns the parts of the store that depend on the account. Ownership is enforced first, and the
// steps after it run against the result.
void AppState::accountContextChanged()
{
    m_accountScope->enforceContextOwnership(true, true);
    m_cardRoad->followJournalAccount();
    // Read from the cache at this moment, because the notification's payload is not passed in. The
    // session is optional, so the owner id below must also be derived when there is none.
    const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
    if (memoryServerController)
        memoryServerController->reconcileOwner(LiveHistoryContextService::accountOwnerID(session));
    // The value grows by one on each change, say from 4 to 5, so whoever compares or observes it
    // sees a difference even if the same account comes back. It moves before the event bindings
    // are reloaded.
    accountDataOwnerRevision = accountDataOwnerRevision.value() + 1;
    m_eventPrep->reloadEventBindings();
    // An account boundary ends the blind-spot work, and a probe query asked for under the
    // previous account is never sent under this one.
    m_liveWatches->invalidateBlindSpotWork();
    m_blindSpots->forgetProbeQuery();
    // Copies kept while another owner was current are filed once theirs is: after the change has
    // settled, since it may be announced in the middle of an operation that reads the account.
    QMetaObject::invokeMethod(
        this, [this] { m_savedCalls->fileRecoveryCopies(); }, Qt::QueuedConnection);
}

// Shuts the store down in stages: the areas' tasks, the store's own lifetime, the notifier and
// transcription route, and finally the subscriptions. The area pointers are used throughout, so
// all of this has to happen in the destructor body, before any member is destroyed. A new area
// that starts tasks needs its own closeTasks call here.
AppState::~AppState()
{
    m_accountSession->closeTasks();
    m_accountDeletion->closeTasks();
    m_workspace->stopWatchingEdits();
    m_workspace->closeTasks();
    m_historySuggestions->closeTasks();
    m_meetingBriefs->closeTasks();
    m_contextSuggestions->closeTasks();
    // Every task the store started is a child of its lifetime or of one of its areas: cancel them
    // all and let them unwind while the store is still whole, so none resumes into a store that is
    // gone. An area's tasks run store code, so they go first.
    m_eventPrep->closeTasks();
    m_blindSpots->closeTasks();
    m_answerExport->closeTasks();
    m_answerActions->closeTasks();
    m_answerRefinement->closeTasks();
    m_liveAnswer->closeRuns();
    m_answerRun->closeTasks();
    m_research->closeTasks();
    m_finalPass->closeTasks();
    m_googleWorkspace->closeTasks();
    m_providerSignIn->closeTasks();
    m_recording->closeTasks();
    m_signIn->closeTasks();
    m_livePolish->closeTasks();
    m_transcriptEnhancement->closeTasks();
    m_grounding->closeTasks();
    m_decisionLedger->closeTasks();
    m_meetingSync->closeTasks();
    m_composer->closeTasks();
    m_contextImport->closeTasks();
    m_focus->closeTasks();
    m_calendarSync->closeTasks();
    m_usageFunnel->closeTasks();
    m_supportExport->closeTasks();
    // Closes the store's own lifetime once the areas listed above have closed theirs.
    m_lifetime.close();
    if (callNotifier)
        callNotifier->close();
    // Routing work is cancelled before the streamers are finished, so that these tasks are not
    // left running against streamers that are being wound up.
    m_route->routingTasks()->cancelAll();
    m_route->cloudRouteTasks()->cancelAll();
    m_route->finishStreamersInPlace();
    // Explicit removal matters although the observers hold a QPointer: QObject clears such
    // pointers in its own destructor, which runs after this body, so until then the pointer still
    // resolves to a store that is partly shut down.
    if (notificationCenter)
        for (NotificationCenter::ObserverId id : std::as_const(sessionObservers))
            notificationCenter->removeObserver(id);
    sessionObservers.clear();
    if (memoryServerController)
        memoryServerController->lifecycle().stopAll();
    // Drops the property notifiers, among them the recording status handler, whose lambda captures
    // a bare this. They stay connected until here, so a status change made by an earlier step
    // still reaches that handler.
    m_notifiers.clear();
}

} // namespace velmora
