// What the meeting briefs reach of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AI/DecisionRecallService.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MeetingBriefs/MeetingBriefs.h"
#include "Config/ConfigSelection.h"
#include "Integrations/BriefService.h"
#include "Integrations/KestromAuth.h"
#include "Net/BackendPinning.h"

namespace velmora {

// Connects the briefs to the store, with the test hooks and injected provider put ahead of the
// real services. The areas passed by dereference must already exist, while the workspace area is
// looked up at each call.
appstate::MeetingBriefsContext appstate::StoreWiring::meetingBriefsContext(AppState *store)
{
    auto provider = store->m_dependencies.meetingBriefProvider;
    // Used only when no provider was injected. It adapts the five-argument provider shape to the
    // brief service, adding the shared pinning and no value for the third argument.
    if (!provider)
        provider = [](TaskContext context, UpcomingMeeting meeting, QList<BriefService::Source> sources, QString base,
                       QString token) {
            return BriefService::brief(std::move(context), std::move(meeting), std::nullopt, std::move(sources),
                std::move(base), std::move(token), BackendPinning::shared());
        };
    // Both hooks are copied, so the closures using them do not read the store again and later hook
    // changes have no effect on this context.
    auto override = store->m_dependencies.hooks.kestromAccessTokenOverride;
    auto backendURL = store->m_dependencies.hooks.meetingBriefBackendURL;
    // A backend URL hook that is set wins over the configured URL, even when blank.
    return appstate::MeetingBriefsContext {
        .clock = store->storeClockRef(),
        .accountScope = *store->m_accountScope,
        .savedCalls = *store->m_savedCalls,
        .workspaceLease = [store] { return store->m_googleWorkspace->contextLease(); },
        .upcomingMeetings = store->upcomingMeetings,
        .meetingBriefs = store->meetingBriefs,
        .briefsRequested = store->briefsRequested,
        .backendBaseURL = [backendURL] { return backendURL ? *backendURL : Config::backendBaseURL(); },
        .accessToken =
            [override](TaskContext context) {
                return override ? override(std::move(context), false)
                                : KestromAuth::validAccessToken(std::move(context), false);
            },
        .provider = std::move(provider),
        .beforeProvider = store->m_dependencies.hooks.meetingBriefBeforeProvider,
        .embedder = RecallEmbedder::production(),
        .accountConnected = store->kestromConnected,
        .sessionEpoch = store->sessionEpoch,
        .accountDataOwnerRevision = store->accountDataOwnerRevision,
    };
}

} // namespace velmora
