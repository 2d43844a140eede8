/*
 * Mirrors the store's navigation state into bindable properties and turns rises of its request
 * counters into signals. Navigation commands write only to the store; their effect comes back
 * through the watched values, the coalescer and refresh. Tour presence is the exception, being set
 * here directly. The report methods pass usage events to the store's funnel and change nothing in
 * this object.
 */
#include "NavigationFacade.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "ChangeCoalescer.h"

#include <vector>

namespace velmora {

// The counters start at the store's present values, so requests made before this object existed
// are not raised. If the recap counter stands at 3 now, only a later value such as 4 is a request.
NavigationFacade::NavigationFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_recapToken(store.navigation().recapToken().value())
    , m_walkthroughToken(store.navigation().walkthroughToken().value())
    , m_tourToken(store.navigation().tourToken().value())
    , m_audioSetupToken(store.navigation().audioSetupToken().value())
{
    m_changes->watch(store.navigation().appScreen());
    m_changes->watch(store.navigation().selectedSettingsTab());
    m_changes->watch(store.navigation().copilotTab());
    m_changes->watch(store.navigation().paletteOpen());
    m_changes->watch(store.navigation().recapToken());
    m_changes->watch(store.navigation().walkthroughToken());
    m_changes->watch(store.navigation().tourToken());
    m_changes->watch(store.navigation().audioSetupToken());
    // Replaces the properties' built-in defaults with the store's values at once, without waiting
    // for a first change.
    refresh();
}

NavigationFacade::~NavigationFacade() = default;

void NavigationFacade::showScreen(AppScreen screen)
{
    m_store.navigation().showScreen(screen);
}

void NavigationFacade::openPalette()
{
    m_store.navigation().openPalette();
}

void NavigationFacade::closePalette()
{
    m_store.navigation().closePalette();
}

void NavigationFacade::requestRecap()
{
    m_store.navigation().requestRecap();
}

void NavigationFacade::requestWalkthrough()
{
    m_store.navigation().requestWalkthrough();
}

void NavigationFacade::requestTour()
{
    m_store.navigation().requestTour();
}

void NavigationFacade::selectSettingsTab(SettingsTab tab)
{
    m_store.navigation().selectSettingsTab(tab);
}

void NavigationFacade::selectCopilotTab(CopilotTab tab)
{
    m_store.navigation().selectCopilotTab(tab);
}

void NavigationFacade::reportSettingsOpened()
{
    m_store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings);
}

void NavigationFacade::reportWalkthroughOpened()
{
    m_store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::onboarding);
}

void NavigationFacade::reportSurfaceOpened(AnalyticsEvent::Surface surface)
{
    m_store.usageFunnel().reportSurfaceOpened(surface);
}

void NavigationFacade::reportExampleInteracted(AnalyticsEvent::ExampleAction action)
{
    m_store.usageFunnel().report(AnalyticsEvent::exampleInteracted(action));
}

// Written straight to the property, which announces the change itself; refresh never touches it.
void NavigationFacade::setTourPresence(const TourPresence &presence)
{
    m_tourPresence = presence;
}

// Works in three steps: collect the risen counters, publish the properties, then emit the
// requests. Emitting earlier would let a slot read the old screen or tab.
void NavigationFacade::refresh()
{
    std::vector<void (NavigationFacade::*)()> requests;
    // Several rises between two refreshes merge: from 5 to 7 queues one signal. A fall queues
    // nothing but still moves the mark, so after a drop to 0 the next 1 counts as a request.
    const auto request = [&](int &seen, int now, void (NavigationFacade::*signal)()) {
        if (now > seen)
            requests.push_back(signal);
        seen = now;
    };
    request(m_recapToken, m_store.navigation().recapToken().value(), &NavigationFacade::recapRequested);
    request(
        m_walkthroughToken, m_store.navigation().walkthroughToken().value(), &NavigationFacade::walkthroughRequested);
    request(m_tourToken, m_store.navigation().tourToken().value(), &NavigationFacade::tourRequested);
    request(m_audioSetupToken, m_store.navigation().audioSetupToken().value(), &NavigationFacade::audioSetupRequested);
    {
        // The inner scope ends the batch before the request signals go out.
        PropertyBatch batch;
        batch.set(m_screen, m_store.navigation().appScreen().value());
        batch.set(m_settingsTab, m_store.navigation().selectedSettingsTab().value());
        batch.set(m_copilotTab, m_store.navigation().copilotTab().value());
        batch.set(m_paletteOpen, m_store.navigation().paletteOpen().value());
    }
    // The seen counters are already updated here, so a slot that leads back into refresh does not
    // raise the same requests again.
    for (const auto signal : requests)
        Q_EMIT(this->*signal)();
}

} // namespace velmora

#include "moc_NavigationFacade.cpp"
