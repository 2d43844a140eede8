#pragma once

#include "Models/AppNavigation.h"
#include "Presentation/TourPresence.h"

#include <QObject>

namespace velmora {

class AppTourState;
class ChangeCoalescer;
class Presentation;

// When the main window's tour starts, waits for setup and ends: by itself once per installation
// on an empty, idle live screen with setup complete; on request from the Help menu or the
// settings; never over a live call, which ends a running tour. Publishes the tabs each stop
// needs as the navigation's tour presence.
class TourLifecycle final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourLifecycle)

public:
    TourLifecycle(Presentation &presentation, AppTourState &tour, QObject *parent = nullptr);
    ~TourLifecycle() override;

    // The main window appeared for the first time: from now on the tour may start by itself.
    void windowShown();
    // Nothing recording needs is missing but perhaps the speech model, which may still download.
    bool setupComplete() const;

    // What the live views are told of the tour.
    static TourPresence presence(const AppTourState &tour);

private:
    void refresh();
    void requested();
    void startWhenReady();
    void stampSeen();
    bool callLive() const;
    void publish();

    Presentation &m_presentation;
    AppTourState &m_tour;
    ChangeCoalescer *m_changes = nullptr;
    // As of the last refresh: a change of each is a reaction.
    AppScreen m_screen;
    bool m_live = false;
    bool m_complete = false;
    bool m_shown = false;
};

} // namespace velmora
