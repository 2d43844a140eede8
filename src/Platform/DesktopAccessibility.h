#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace velmora {

// The desktop's accessibility display settings, as the freedesktop Settings portal tells them:
// read once when this is made, then kept current from the portal's change signal, so a reader
// never waits on the bus. A setting the portal does not know, or no portal at all, reads false.
// The desktop has no setting for telling things apart without colour: that one is always false.
class DesktopAccessibility final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopAccessibility)

public:
    struct Values
    {
        bool reduceMotion = false; // animations are turned off
        bool increaseContrast = false; // a high-contrast appearance is asked for
        bool differentiateWithoutColor = false;
        bool screenReaderEnabled = false;

        friend bool operator==(const Values &, const Values &) = default;
    };

    explicit DesktopAccessibility(QDBusConnection bus, QObject *parent = nullptr);

    // The session bus's, made on first use; main thread only.
    static DesktopAccessibility &shared();

    const Values &values() const { return m_values; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(const QString &group, const QString &key, QVariant value);

    QDBusConnection m_bus;
    Values m_values;
};

} // namespace velmora
