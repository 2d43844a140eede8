/*
 * Turns the portal's answer to one read, and the change signals that arrive, into a light or dark
 * scheme. Both paths unwrap the value to a number and end in take(), which emits only on a real
 * change; the read alone also marks the object settled, whether it succeeded or not.
 */
#include "DesignSystem/PortalColorScheme.h"

#include "Config/Log.h"
#include "Platform/SettingsPortal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
const QString appearanceNamespace = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;
// color-scheme: 0 no preference, 1 prefers dark, 2 prefers light.
constexpr uint prefersDark = 1;
} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Subscribed before the read, so a change between the two is not lost.
    const bool following = SettingsPortal::follow(m_bus, this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    // A failed subscription is only logged; the read below still runs.
    if (!following)
        qCWarning(Log::general) << "event=appearance_portal_follow_failed";

    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(SettingsPortal::readRequest(appearanceNamespace, colorSchemeKey)), this);
    // Without a bus the call fails before the watcher exists, and the watcher never signals.
    if (watcher->isFinished())
        QMetaObject::invokeMethod(
            this, [this, watcher] { finishRead(watcher); }, Qt::QueuedConnection);
    else
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalColorScheme::finishRead);
}

void PortalColorScheme::finishRead(QDBusPendingCallWatcher *call)
{
    // Deferred, since this can run inside the watcher's own finished signal.
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    bool ok = false;
    uint preference = 0;
    if (!reply.isError())
        preference = SettingsPortal::unwrapped(reply.argumentAt(0)).toUInt(&ok);
    if (ok) {
        // Set before take(), so a schemeChanged listener already sees it.
        m_portalAnswered = true;
        take(preference);
    } else {
        qCInfo(Log::general).nospace() << "event=appearance_portal_unavailable error=" << reply.error().name()
                                       << " scheme=light";
    }
    // Last, so scheme() already holds the read's result when settled goes out.
    m_settled = true;
    Q_EMIT settled();
}

PortalColorScheme::~PortalColorScheme() = default;

void PortalColorScheme::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != appearanceNamespace || key != colorSchemeKey)
        return;
    bool ok = false;
    const uint preference = SettingsPortal::unwrapped(value.variant()).toUInt(&ok);
    // A value that is not a number leaves the scheme as it was.
    if (!ok)
        return;
    m_portalAnswered = true;
    take(preference);
}

void PortalColorScheme::take(uint preference)
{
    // 0, 2 and unknown values all mean light. As m_scheme starts light, a first answer of 2 emits
    // nothing.
    const ColorScheme scheme = preference == prefersDark ? ColorScheme::dark : ColorScheme::light;
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

} // namespace velmora

#include "moc_PortalColorScheme.cpp"
