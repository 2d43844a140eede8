#pragma once

#include "Models/AppNavigation.h"

#include <QObject>

#include <memory>

namespace velmora {

class Presentation;
class SettingsView;

// The app's settings window: one top-level, non-modal window, built when it is first opened and
// kept after it is closed. It shows whatever tab the store holds, so a reopened window shows the
// tab selected in the meantime.
class SettingsWindow final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    explicit SettingsWindow(Presentation &presentation, QObject *parent = nullptr);
    ~SettingsWindow() override;

    // Null until the window is first opened.
    SettingsView *view() const { return m_view.get(); }

public Q_SLOTS:
    // Shows the window on the store's tab and brings it forward.
    void open();
    // Selects `tab` in the store, then opens the window once the selection has reached it, so the
    // window never shows the previous page first.
    void openOn(SettingsTab tab);

private:
    Presentation &m_presentation;
    std::unique_ptr<SettingsView> m_view;
};

} // namespace velmora
