/*
 * Decides when the guided tour starts, waits or ends by comparing the call, the setup and the
 * screen with how they stood at the last refresh. Changes in the store come through the coalescer
 * into refresh, while a request from the navigation goes straight to requested; both take a live
 * call into account before they start the tour. The tour's own changes take a separate path,
 * publish, which hands the navigation a fresh presence.
 */
#include "TourLifecycle.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "ChangeCoalescer.h"
#include "Onboarding/FirstRunState.h"
#include "Presentation/AppTourState.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"

#include <QDateTime>

namespace velmora {

namespace {
const char *boolText(bool value)
{
    return value ? "true" : "false";
}
} // namespace

TourLifecycle::TourLifecycle(Presentation &presentation, AppTourState &tour, QObject *parent)
    : QObject(parent)
    , m_presentation(presentation)
    , m_tour(tour)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_screen(presentation.store().navigation().appScreen().value())
    , m_complete(setupComplete())
{
    // The starting values are taken before anything is watched, so the first refresh reacts to
    // what changed since then, not to the state found at construction.
    m_live = callLive();
    AppState &store = presentation.store();
    m_changes->watch(store.navigation().appScreen());
    m_changes->watch(store.readiness().snapshot());
    m_changes->watch(store.recording().status());
    connect(&presentation.navigation(), &NavigationFacade::tourRequested, this, &TourLifecycle::requested);
    connect(&m_tour, &AppTourState::changed, this, &TourLifecycle::publish);
    // Gives the navigation a presence at once, without waiting for the tour's first change.
    publish();
}

TourLifecycle::~TourLifecycle() = default;

void TourLifecycle::windowShown()
{
    if (m_shown)
        return;
    m_shown = true;
    startWhenReady();
}

bool TourLifecycle::setupComplete() const
{
    // Asked afresh on each call. m_complete holds the answer as of the last refresh and serves to
    // detect a flip, not to decide whether a tour may start.
    return RecordingReadiness::preparedForCall(m_presentation.store().readiness().current());
}

TourPresence TourLifecycle::presence(const AppTourState &tour)
{
    using AppTour::StopID;
    TourPresence presence;
    presence.isActive = tour.isActive();
    presence.isWaitingForSetup = tour.isWaitingForSetup();
    // Having no current stop is treated like the start stop, which sets no tab. A stop sets at
    // most one of the two: summary fills meetingTab and leaves copilotTab empty.
    switch (tour.currentStop().value_or(StopID::start)) {
    case StopID::transcript:
        presence.meetingTab = MeetingTab::transcript;
        break;
    case StopID::notes:
        presence.meetingTab = MeetingTab::notes;
        break;
    case StopID::summary:
        presence.meetingTab = MeetingTab::summary;
        break;
    case StopID::blindSpots:
        presence.copilotTab = CopilotTab::headsUps;
        break;
    case StopID::chat:
        presence.copilotTab = CopilotTab::chat;
        break;
    case StopID::pastCalls:
        presence.copilotTab = CopilotTab::pastCalls;
        break;
    case StopID::start:
    case StopID::goal:
    case StopID::prompts:
    case StopID::decisions:
        break;
    }
    return presence;
}

void TourLifecycle::refresh()
{
    // A live call first: the tour never stays over one, whatever else changed with it.
    const bool live = callLive();
    // Stopping still counts as live, so a call has ended once its status reaches idle or error.
    const bool callEnded = m_live && !live;
    m_live = live;
    if (live && m_tour.isActive())
        m_tour.finish();

    const bool complete = setupComplete();
    const AppScreen screen = m_presentation.store().navigation().appScreen().value();
    const bool flipped = complete != m_complete;
    const bool moved = screen != m_screen;
    // Stored before the early returns below, so one change is acted on in one refresh and not seen
    // again by the next.
    m_complete = complete;
    m_screen = screen;
    if (flipped) {
        qCInfo(lcTour, "readiness flipped: ready=%s waiting=%s active=%s", boolText(complete),
            boolText(m_tour.isWaitingForSetup()), boolText(m_tour.isActive()));
        if (complete && m_tour.isWaitingForSetup()) {
            if (callLive()) {
                qCInfo(lcTour, "tour waits on: a call is live");
                return;
            }
            // A waiting tour starts without the window, screen and history checks that
            // startWhenReady makes.
            stampSeen();
            m_tour.start();
            return;
        }
    }
    // A tour that waited through a call for setup starts once the call is over.
    if (callEnded && complete && m_tour.isWaitingForSetup() && !m_tour.isActive()) {
        // Example: setup completes in mid-call. That refresh logs, returns and leaves m_complete
        // true, so the next one sees no flip; without this branch the end of the call would not
        // start the waiting tour.
        stampSeen();
        m_tour.start();
        return;
    }
    if (flipped || moved)
        startWhenReady();
}

void TourLifecycle::requested()
{
    // The live screen is shown first, even when a live call then stops the request from going
    // further.
    m_presentation.navigation().showScreen(AppScreen::live);
    if (callLive()) {
        qCInfo(lcTour, "tour request ignored: a call is live");
        return;
    }
    if (setupComplete())
        m_tour.start();
    else
        m_tour.waitForSetup();
}

void TourLifecycle::startWhenReady()
{
    // An active tour keeps its stop when the user comes back to the live screen.
    if (!m_shown || m_tour.isActive())
        return;
    AppState &store = m_presentation.store();
    const bool seen = FirstRunState::tourSeenAt().has_value();
    const bool hasHistory = !store.savedCalls().historySessions().isEmpty();
    if (!AppTour::shouldAutoStart(
            seen, store.navigation().appScreen().value(), hasHistory, setupComplete(), callLive()))
        return;
    // Stamped as the tour starts, not as it ends, so a tour cut short by a call still counts as
    // seen.
    stampSeen();
    m_tour.start();
}

void TourLifecycle::stampSeen()
{
    // Keeps the time of the first start; later ones leave it as it is.
    if (!FirstRunState::tourSeenAt())
        FirstRunState::setTourSeenAt(QDateTime::currentDateTimeUtc());
}

bool TourLifecycle::callLive() const
{
    switch (m_presentation.store().recording().status().value().kind) {
    case appstate::RecordingStatus::starting:
    case appstate::RecordingStatus::recording:
    case appstate::RecordingStatus::paused:
    case appstate::RecordingStatus::stopping:
        return true;
    case appstate::RecordingStatus::idle:
    case appstate::RecordingStatus::error:
        return false;
    }
    return false;
}

void TourLifecycle::publish()
{
    m_presentation.navigation().setTourPresence(presence(m_tour));
}

} // namespace velmora

#include "moc_TourLifecycle.cpp"
