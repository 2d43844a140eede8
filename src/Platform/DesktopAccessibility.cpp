/*
 * Keeps a cached copy of three desktop settings. The constructor subscribes to the portal's
 * changes and sends one asynchronous read per setting; replies and change signals both end in
 * apply(), which alone updates the cache and emits changed(). Without a bus connection neither is
 * started and the defaults stay.
 */
#include "Platform/DesktopAccessibility.h"

#include "Platform/SettingsPortal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct Setting
{
    QLatin1StringView group;
    QLatin1StringView key;
};

// What each value is read from.
constexpr Setting animations { "org.gnome.desktop.interface"_L1, "enable-animations"_L1 };
constexpr Setting contrast { "org.freedesktop.appearance"_L1, "contrast"_L1 };
constexpr Setting screenReader { "org.gnome.desktop.a11y.applications"_L1, "screen-reader-enabled"_L1 };

} // namespace

DesktopAccessibility::DesktopAccessibility(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Subscribed before the reads are sent, so a change made while they are under way is not
    // missed.
    SettingsPortal::follow(m_bus, this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    for (const Setting &setting : { animations, contrast, screenReader }) {
        auto *watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(SettingsPortal::readRequest(setting.group, setting.key)), this);
        // The setting is captured by value because the reply arrives after the loop has ended.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, setting](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            // No portal, or one without the setting: the value stays as it is.
            if (!reply.isError())
                apply(setting.group, setting.key, reply.value().variant());
        });
    }
}

DesktopAccessibility &DesktopAccessibility::shared()
{
    // Never deleted, so the references handed out stay valid until the process ends.
    static DesktopAccessibility *const instance = new DesktopAccessibility(QDBusConnection::sessionBus());
    return *instance;
}

void DesktopAccessibility::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    apply(group, key, value.variant());
}

void DesktopAccessibility::apply(const QString &group, const QString &key, QVariant value)
{
    value = SettingsPortal::unwrapped(std::move(value));
    Values next = m_values;
    // A value counts only if its type matches exactly; otherwise the cache is left alone. This
    // flag is inverted: animations enabled reads as reduceMotion false.
    if (group == animations.group && key == animations.key && value.metaType() == QMetaType::fromType<bool>())
        next.reduceMotion = !value.toBool();
    else if (group == contrast.group && key == contrast.key && value.metaType() == QMetaType::fromType<uint>())
        next.increaseContrast = value.toUInt() == 1;
    else if (group == screenReader.group && key == screenReader.key && value.metaType() == QMetaType::fromType<bool>())
        next.screenReaderEnabled = value.toBool();
    else
        return;
    if (next == m_values)
        return;
    // Stored before the signal, so a slot that calls values() reads the new state.
    m_values = next;
    Q_EMIT changed();
}

} // namespace velmora
