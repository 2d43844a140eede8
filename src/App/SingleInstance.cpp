/*
 * Makes the first launch the owner of a bus name and turns later launches into a request to that
 * owner. claim() exports the object and then tries for the name; a launch that loses withdraws its
 * object and calls Activate on the owner, whose adaptor runs the activate callback.
 */
#include "App/SingleInstance.h"

#include "Config/Log.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

class ApplicationAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    ApplicationAdaptor(SingleInstance *owner)
        : QDBusAbstractAdaptor(owner)
        , m_owner(owner)
    { }

public Q_SLOTS:
    // All three entry points only bring the application forward; the files, action names and
    // platform data passed in are ignored.
    void Activate(const QVariantMap &) { m_owner->activate(); }
    void Open(const QStringList &, const QVariantMap &) { m_owner->activate(); }
    void ActivateAction(const QString &, const QVariantList &, const QVariantMap &) { m_owner->activate(); }

private:
    SingleInstance *m_owner;
};

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, std::function<void()> activate, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_activate(std::move(activate))
{ }

SingleInstance::~SingleInstance()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        m_bus.unregisterService(QString::fromLatin1(serviceName));
    }
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected())
        return Claim::noBus;
    const QString service = QString::fromLatin1(serviceName);
    const QString path = QString::fromLatin1(objectPath);
    new ApplicationAdaptor(this);
    // Exported before the name is requested, so a launch that finds the name taken also finds an
    // object that answers. The adaptor has to be attached by then, as it carries the interface.
    m_bus.registerObject(path, this);
    if (m_bus.registerService(service))
        return Claim::owned;
    m_bus.unregisterObject(path);

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.Application"_s, u"Activate"_s);
    call << QVariantMap();
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 5000);
    // A failed or timed-out call is only logged: the result is still forwarded, so it does not
    // prove that the owner came forward.
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCWarning(Log::general).noquote() << u"event=single_instance_forward_failed error="_s + reply.errorName();
    return Claim::forwarded;
}

} // namespace velmora

#include "SingleInstance.moc"

#include "moc_SingleInstance.cpp"
