#pragma once

#include "Diagnostics/AnalyticsEvent.h"
#include "Models/AppNavigation.h"
#include "Presentation/TourPresence.h"

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// Where the windows stand (the main window's screen, the settings and copilot tabs, the command
// palette) and the one-shot requests other parts of the app make of them: each rise of a request
// counter in the store is one signal.
class NavigationFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppScreen screen READ screen NOTIFY screenChanged BINDABLE bindableScreen)
    Q_PROPERTY(SettingsTab settingsTab READ settingsTab NOTIFY settingsTabChanged BINDABLE bindableSettingsTab)
    Q_PROPERTY(CopilotTab copilotTab READ copilotTab NOTIFY copilotTabChanged BINDABLE bindableCopilotTab)
    Q_PROPERTY(bool paletteOpen READ paletteOpen NOTIFY paletteOpenChanged BINDABLE bindablePaletteOpen)
    Q_PROPERTY(TourPresence tourPresence READ tourPresence NOTIFY tourPresenceChanged BINDABLE bindableTourPresence)

public:
    explicit NavigationFacade(AppState &store, QObject *parent = nullptr);
    ~NavigationFacade() override;

    AppScreen screen() const { return m_screen.value(); }
    QBindable<AppScreen> bindableScreen() const { return &m_screen; }
    SettingsTab settingsTab() const { return m_settingsTab.value(); }
    QBindable<SettingsTab> bindableSettingsTab() const { return &m_settingsTab; }
    CopilotTab copilotTab() const { return m_copilotTab.value(); }
    QBindable<CopilotTab> bindableCopilotTab() const { return &m_copilotTab; }
    bool paletteOpen() const { return m_paletteOpen.value(); }
    QBindable<bool> bindablePaletteOpen() const { return &m_paletteOpen; }
    // The guided tour's hold on the windows' tabs; the views' own state, not the store's.
    TourPresence tourPresence() const { return m_tourPresence.value(); }
    QBindable<TourPresence> bindableTourPresence() const { return &m_tourPresence; }

public Q_SLOTS:
    void showScreen(AppScreen screen);
    void openPalette();
    void closePalette();
    void requestRecap();
    void requestWalkthrough();
    void requestTour();
    void selectCopilotTab(CopilotTab tab);
    void selectSettingsTab(SettingsTab tab);
    // The settings window's content appeared: one usage event, unless the user opted out.
    void reportSettingsOpened();
    // The panel walkthrough appeared: one usage event, unless the user opted out.
    void reportWalkthroughOpened();
    // A counted view came on screen (the transcript, the AI studio): one usage event each time,
    // unless the user opted out.
    void reportSurfaceOpened(AnalyticsEvent::Surface surface);
    // The tour showed the user one of its examples: one usage event each time.
    void reportExampleInteracted(AnalyticsEvent::ExampleAction action);
    // Set by the tour as it moves between its stops.
    void setTourPresence(const TourPresence &presence);

Q_SIGNALS:
    void screenChanged();
    void settingsTabChanged();
    void copilotTabChanged();
    void paletteOpenChanged();
    void tourPresenceChanged();
    // Raised after the properties of the same turn have announced themselves.
    void recapRequested();
    void walkthroughRequested();
    void tourRequested();
    void audioSetupRequested();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // The request counters as last seen; a counter that rose is a request.
    int m_recapToken = 0;
    int m_walkthroughToken = 0;
    int m_tourToken = 0;
    int m_audioSetupToken = 0;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        NavigationFacade, AppScreen, m_screen, AppScreen::live, &NavigationFacade::screenChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        NavigationFacade, SettingsTab, m_settingsTab, SettingsTab::general, &NavigationFacade::settingsTabChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        NavigationFacade, CopilotTab, m_copilotTab, CopilotTab::chat, &NavigationFacade::copilotTabChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        NavigationFacade, bool, m_paletteOpen, false, &NavigationFacade::paletteOpenChanged)
    Q_OBJECT_BINDABLE_PROPERTY(NavigationFacade, TourPresence, m_tourPresence, &NavigationFacade::tourPresenceChanged)
};

} // namespace velmora
