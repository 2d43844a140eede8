#pragma once

#include "DesignSystem/ColorScheme.h"

#include <QObject>
#include <QProperty>

namespace velmora {

class ConfigValues;
class PortalColorScheme;

// Applies the stored appearance to the whole application: it resolves the scheme (the desktop's
// through the portal for "auto") and sets the token palette application-wide, so every window
// repaints at once, and again on each change of the setting or of the desktop's preference.
class AppearanceController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppearanceController)

public:
    // `system` (not owned) answers for "auto"; none reads as light.
    AppearanceController(ConfigValues &values, PortalColorScheme *system, QObject *parent = nullptr);
    ~AppearanceController() override;

    ColorScheme scheme() const { return applicationColorScheme(); }

Q_SIGNALS:
    void applied();

private:
    void apply();

    ConfigValues &m_values;
    PortalColorScheme *m_system;
    QPropertyNotifier m_appearanceNotifier;
};

} // namespace velmora
