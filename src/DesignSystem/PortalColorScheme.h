#pragma once

#include "DesignSystem/ColorScheme.h"

#include <QDBusConnection>
#include <QObject>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace velmora {

// The desktop's light or dark preference, read from the freedesktop settings portal
// (org.freedesktop.appearance color-scheme) and followed through its SettingChanged signal.
// Where no portal answers, or it states no preference, the desktop counts as light.
class PortalColorScheme final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PortalColorScheme)

public:
    // Asks the portal on `bus` at once; the answer arrives on the event loop.
    explicit PortalColorScheme(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalColorScheme() override;

    ColorScheme scheme() const { return m_scheme; }
    // Whether the first read has been answered, by the portal or by its absence.
    bool isSettled() const { return m_settled; }
    bool portalAnswered() const { return m_portalAnswered; }

Q_SIGNALS:
    void schemeChanged(velmora::ColorScheme scheme);
    void settled();

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void finishRead(QDBusPendingCallWatcher *call);
    void take(uint preference);

    QDBusConnection m_bus;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_settled = false;
    bool m_portalAnswered = false;
};

} // namespace velmora
