#pragma once

#include "Views/Overlay/OverlayView.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QTimer>

#include <chrono>

namespace velmora {

class Presentation;

// Owns the floating call overlay: a card that stays above other windows on every desktop and
// never takes the keyboard focus. Built on the first show and kept, hidden and shown again where
// it was last, for the rest of the process.
class OverlayController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayController)
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged BINDABLE bindableIsShown)

public:
    // Distance of the first show from the top-right corner of the screen's usable area.
    static constexpr int rightInset = 16;
    static constexpr int topInset = 8;
    // How long a show waits at most for the window manager to let the panel's last mapping go, and
    // how often it looks.
    static constexpr std::chrono::milliseconds mapWaitLimit { 1000 };
    static constexpr std::chrono::milliseconds mapRetryInterval { 10 };

    explicit OverlayController(Presentation &presentation, QObject *parent = nullptr);
    ~OverlayController() override;

    bool isShown() const { return m_isShown.value(); }
    QBindable<bool> bindableIsShown() const { return &m_isShown; }
    // The panel once it exists; null before the first show.
    OverlayView *panel() const { return m_panel; }

public Q_SLOTS:
    // Shows the panel when hidden, hides it when shown.
    void toggle();

Q_SIGNALS:
    void isShownChanged();

private:
    void show();
    void hide();
    void mapPanel();
    OverlayView *makePanel();

    Presentation &m_presentation;
    QPointer<OverlayView> m_panel;
    // A show waits for the window manager to let the last mapping go, up to a limit.
    QTimer m_mapRetry;
    QElapsedTimer m_mapWait;
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(OverlayController, bool, m_isShown, false, &OverlayController::isShownChanged)
};

} // namespace velmora
