#pragma once

#include "Platform/Async/TaskScope.h"

#include <QPointer>
#include <QWidget>

class QStackedWidget;

namespace velmora {

class AppTourState;
class CopilotVisibilityStore;
class LiveSurface;
class Presentation;
class TourLifecycle;

// The main window's root: one screen at a time on the canvas, the window-wide layers over it, the
// request tokens turned into sheets, and the window's start-up task when it first shows.
class ContentView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContentView)

public:
    ContentView(Presentation &presentation, CopilotVisibilityStore &copilot, QWidget *parent = nullptr);
    ~ContentView() override;

    QWidget *currentScreen() const;
    LiveSurface *liveSurface() const { return m_live; }
    // Done once the start-up task has run its steps.
    bool startupFinished() const { return m_startupFinished; }
    // A window drawn for a picture of a made-up call runs no start-up steps.
    void setStartupEnabled(bool enabled) { m_startupEnabled = enabled; }
    // The guided tour's state for the window's lifetime, for the overlay hosted over this view.
    AppTourState &tourState() const { return *m_tour; }

Q_SIGNALS:
    void startupDone();
    // The command palette's settings row was chosen.
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showScreen();
    void placeLayers();
    void presentConsent();
    void presentFirstMeetingFeedback();
    void presentRecap();
    void presentWalkthrough();

    Presentation &m_presentation;
    QStackedWidget *m_screens;
    LiveSurface *m_live;
    // Guarded: a sheet can go with the window's children, after this view is no longer itself.
    QPointer<QWidget> m_consent;
    QPointer<QWidget> m_feedback;
    QPointer<QWidget> m_recap;
    // Set while the walkthrough sheet is up.
    QPointer<QWidget> m_walkthrough;
    QWidget *m_toast = nullptr;
    QWidget *m_mandatory = nullptr;
    AppTourState *m_tour;
    TourLifecycle *m_tourLifecycle;
    bool m_startupFinished = false;
    bool m_startupEnabled = true;
    TaskScope m_tasks;
};

} // namespace velmora
