#pragma once

#include "DesignSystem/ColorScheme.h"

#include <QObject>
#include <QProperty>

namespace velmora {

class ConfigValues;
class PortalColorScheme;

// Applies the stored appearance and reading scale to the whole application: it resolves the
// scheme (the desktop's through the portal for "auto"), sets the token palette and the scaled body
// font application-wide, so every window repaints at once, and again on each change of either.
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
    QPropertyNotifier m_scaleNotifier;
};

} // namespace velmora
