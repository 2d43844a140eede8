#include "NavigationFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

#include <vector>

namespace velmora {

NavigationFacade::NavigationFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_recapToken(store.contextState().recapToken.value())
    , m_walkthroughToken(store.contextState().walkthroughToken.value())
    , m_tourToken(store.contextState().tourToken.value())
    , m_audioSetupToken(store.contextState().audioSetupToken.value())
{
    m_changes->watch(store.contextState().appScreen);
    m_changes->watch(store.contextState().selectedSettingsTab);
    m_changes->watch(store.assistant().copilotTab);
    m_changes->watch(store.contextState().paletteOpen);
    m_changes->watch(store.contextState().recapToken);
    m_changes->watch(store.contextState().walkthroughToken);
    m_changes->watch(store.contextState().tourToken);
    m_changes->watch(store.contextState().audioSetupToken);
    refresh();
}

NavigationFacade::~NavigationFacade() = default;

void NavigationFacade::showScreen(AppScreen screen)
{
    m_store.showScreen(screen);
}

void NavigationFacade::openPalette()
{
    m_store.openPalette();
}

void NavigationFacade::closePalette()
{
    m_store.closePalette();
}

void NavigationFacade::requestRecap()
{
    m_store.requestRecap();
}

void NavigationFacade::requestWalkthrough()
{
    m_store.requestWalkthrough();
}

void NavigationFacade::requestTour()
{
    m_store.requestTour();
}

void NavigationFacade::refresh()
{
    std::vector<void (NavigationFacade::*)()> requests;
    const auto request = [&](int &seen, int now, void (NavigationFacade::*signal)()) {
        if (now > seen)
            requests.push_back(signal);
        seen = now;
    };
    request(m_recapToken, m_store.contextState().recapToken.value(), &NavigationFacade::recapRequested);
    request(
        m_walkthroughToken, m_store.contextState().walkthroughToken.value(), &NavigationFacade::walkthroughRequested);
    request(m_tourToken, m_store.contextState().tourToken.value(), &NavigationFacade::tourRequested);
    request(m_audioSetupToken, m_store.contextState().audioSetupToken.value(), &NavigationFacade::audioSetupRequested);
    {
        PropertyBatch batch;
        batch.set(m_screen, m_store.contextState().appScreen.value());
        batch.set(m_settingsTab, m_store.contextState().selectedSettingsTab.value());
        batch.set(m_copilotTab, m_store.assistant().copilotTab.value());
        batch.set(m_paletteOpen, m_store.contextState().paletteOpen.value());
    }
    for (const auto signal : requests)
        Q_EMIT(this->*signal)();
}

} // namespace velmora
