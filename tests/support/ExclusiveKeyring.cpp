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
    if (QString reason = m_bus.unavailableReason(); !reason.isEmpty())
        return reason;
    m_lock.emplace(true);
    return {};
}

} // namespace velmora::test
