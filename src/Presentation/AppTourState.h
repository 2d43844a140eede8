#pragma once

#include "Models/Onboarding/AppTour.h"

#include <QLoggingCategory>
#include <QObject>

#include <optional>

namespace velmora {

// The tour's own log ("tour").
Q_DECLARE_LOGGING_CATEGORY(lcTour)

// Where the guided tour stands: whether it is on screen, at which visible stop, whether it waits
// for setup to complete, and the stop the overlay last showed. Main thread only; every change is
// one `changed()`.
class AppTourState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppTourState)

public:
    explicit AppTourState(QObject *parent = nullptr);
    ~AppTourState() override;

    bool isActive() const { return m_active; }
    // Among the visible stops, not AppTour::stops().
    int index() const { return m_index; }
    bool isWaitingForSetup() const { return m_waitingForSetup; }
    std::optional<AppTour::StopID> currentStop() const { return m_currentStop; }

    // From the first stop; clears the wait.
    void start();
    // Remembers that the user asked while setup was incomplete; nothing while the tour runs.
    void waitForSetup();
    // One stop on among `count` visible ones; past the last, the tour finishes.
    void next(int count);
    void show(AppTour::StopID id);
    // Off screen and back to the first stop; a wait for setup stays.
    void finish();
    // The callout's Back: one stop back, never before the first.
    void back();
    // The overlay's clamp when the visible stops change; never below 0.
    void setIndex(int index);

Q_SIGNALS:
    void changed();

private:
    bool m_active = false;
    int m_index = 0;
    bool m_waitingForSetup = false;
    std::optional<AppTour::StopID> m_currentStop;
};

} // namespace velmora
