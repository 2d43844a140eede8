#include "DesignSystem/PortalColorScheme.h"

#include "Config/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceNamespace = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;
// color-scheme: 0 no preference, 1 prefers dark, 2 prefers light.
constexpr uint prefersDark = 1;

// Read answers a variant inside a variant; ReadOne and the signal one variant.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}
} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Subscribed before the read, so a change between the two is not lost. The slot's variant type
    // must be known to the meta-type system first, or the subscription silently fails.
    qRegisterMetaType<QDBusVariant>();
    const bool following = m_bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (!following)
        qCWarning(Log::general) << "event=appearance_portal_follow_failed";

    // Read, not ReadOne: every portal version has it.
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << appearanceNamespace << colorSchemeKey;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    // Without a bus the call fails before the watcher exists, and the watcher never signals.
    if (watcher->isFinished())
        QMetaObject::invokeMethod(
            this, [this, watcher] { finishRead(watcher); }, Qt::QueuedConnection);
    else
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalColorScheme::finishRead);
}

void PortalColorScheme::finishRead(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    bool ok = false;
    uint preference = 0;
    if (!reply.isError())
        preference = unwrapped(reply.argumentAt(0)).toUInt(&ok);
    if (ok) {
        m_portalAnswered = true;
        take(preference);
    } else {
        qCInfo(Log::general).nospace() << "event=appearance_portal_unavailable error=" << reply.error().name()
                                       << " scheme=light";
    }
    m_settled = true;
    Q_EMIT settled();
}

PortalColorScheme::~PortalColorScheme() = default;

void PortalColorScheme::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != appearanceNamespace || key != colorSchemeKey)
        return;
    bool ok = false;
    const uint preference = unwrapped(value.variant()).toUInt(&ok);
    if (!ok)
        return;
    m_portalAnswered = true;
    take(preference);
}

void PortalColorScheme::take(uint preference)
{
    const ColorScheme scheme = preference == prefersDark ? ColorScheme::dark : ColorScheme::light;
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

} // namespace velmora
