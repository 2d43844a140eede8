#include "support/ExclusiveKeyring.h"

#include <QUuid>

namespace velmora::test {

ExclusiveKeyring::ExclusiveKeyring()
    : keychain(std::make_shared<SystemKeychain>(
        QStringLiteral("com.brindove.tests.") + QUuid::createUuid().toString(QUuid::Id128)))
{ }

ExclusiveKeyring::~ExclusiveKeyring()
{
    if (!m_lock)
        return;
    if (const std::optional<QStringList> keys = keychain->accounts(QString()))
        for (const QString &key : *keys)
            keychain->remove(key);
}

QString ExclusiveKeyring::take()
{
    // Held before the service is asked: a test that locks the keyring holds it alone meanwhile.
    m_lock.emplace(true);
    if (QString reason = m_bus.unavailableReason(); !reason.isEmpty()) {
        m_lock.reset();
        return reason;
    }
    return {};
}

} // namespace velmora::test
