// What the meeting briefs reach of the store.

#include "AppState.h"

#include "AI/DecisionRecallService.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MeetingBriefs/MeetingBriefs.h"
#include "Config/ConfigSelection.h"
#include "Integrations/BriefService.h"
#include "Integrations/KestromAuth.h"
#include "Net/BackendPinning.h"

namespace velmora {

// Gathers the services, state and callbacks the briefs work with, so they need not reach into the
// store directly. The workspace callback captures this store, so it must not be called after the
// store is gone.
appstate::MeetingBriefsContext AppState::meetingBriefsContext()
{
    auto provider = m_dependencies.meetingBriefProvider;
    // Used only when no provider was injected. It forwards the request to the brief service with
    // the shared backend pinning.
    if (!provider)
        provider = [](TaskContext context, UpcomingMeeting meeting, QList<BriefService::Source> sources, QString base,
                       QString token) {
            return BriefService::brief(std::move(context), std::move(meeting), std::nullopt, std::move(sources),
                std::move(base), std::move(token), BackendPinning::shared());
        };
    // Copies, so the callbacks below do not depend on this function's locals.
    auto override = m_dependencies.hooks.kestromAccessTokenOverride;
    auto backendURL = m_dependencies.hooks.meetingBriefBackendURL;
    return appstate::MeetingBriefsContext {
        .clock = storeClockRef(),
        .accountScope = *m_accountScope,
        .savedCalls = *m_savedCalls,
        .workspaceLease = [this] { return m_googleWorkspace->contextLease(); },
        .upcomingMeetings = upcomingMeetings,
        .meetingBriefs = meetingBriefs,
        .briefsRequested = briefsRequested,
        .backendBaseURL = [backendURL] { return backendURL ? *backendURL : Config::backendBaseURL(); },
        .accessToken =
            [override](TaskContext context) {
                // Either source is asked at call time with the same false flag, so no token is
                // stored in the context.
                return override ? override(std::move(context), false)
                                : KestromAuth::validAccessToken(std::move(context), false);
            },
        .provider = std::move(provider),
        .beforeProvider = m_dependencies.hooks.meetingBriefBeforeProvider,
        .embedder = RecallEmbedder::production(),
        .accountConnected = kestromConnected,
        .sessionEpoch = sessionEpoch,
        .accountDataOwnerRevision = accountDataOwnerRevision,
    };
}

} // namespace velmora
