#pragma once

#include "Platform/Keychain/SystemKeychain.h"
#include "support/SecretServiceBus.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace velmora::test {

// A test against the real Secret Service of scripts/test. Skips without one (fails instead when
// VELMORA_REQUIRE_SECRET_SERVICE is set); its rows live under a namespace of their own, so tests
// never see each other's rows or a user's, and are deleted afterwards. A test that locks the
// keyring overrides exclusiveLock() and unlocks with keyringPassword().
class RealKeyringTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_lock.emplace(exclusiveLock());
        if (const QString reason = bus.unavailableReason(); !reason.isEmpty()) {
            if (secretServiceRequired())
                FAIL() << "VELMORA_REQUIRE_SECRET_SERVICE is set but " << qPrintable(reason);
            GTEST_SKIP() << "Secret Service not reachable (" << qPrintable(reason)
                         << "); run scripts/test, which starts gnome-keyring-daemon on a private bus";
        }
        m_ready = true;
    }

    void TearDown() override
    {
        if (m_ready) {
            if (const auto keys = keychain->accounts(QString())) {
                for (const QString &key : *keys)
                    keychain->remove(key);
            }
        }
        m_lock.reset();
    }

    virtual bool exclusiveLock() const { return false; }

    // The daemon's password, or a skip (a failure under scripts/test) when it is not given.
    std::optional<QByteArray> keyringPassword()
    {
        const QByteArray password = qgetenv("VELMORA_TEST_KEYRING_PASSWORD");
        if (password.isNull())
            return std::nullopt;
        return password;
    }

    // Another handle on the same rows, as a later launch would open them.
    std::shared_ptr<SystemKeychain> reopened() const
    {
        return std::make_shared<SystemKeychain>(keychain->bundleIdentifier());
    }

    QList<SecretServiceBus::Item> rowsOf(const SystemKeychain &store, const QString &key)
    {
        return bus.items({ { QStringLiteral("service"), KeychainNaming::service() },
            { QStringLiteral("account"), KeychainNaming::fullAccountName(store.accountNamespace(), key) } });
    }
    QList<SecretServiceBus::Item> rowsOf(const QString &key) { return rowsOf(*keychain, key); }

    // The service answered: the test runs, and its rows are deleted afterwards.
    bool ready() const { return m_ready; }

    SecretServiceBus bus;
    std::shared_ptr<SystemKeychain> keychain = std::make_shared<SystemKeychain>(
        QStringLiteral("com.brindove.tests.") + QUuid::createUuid().toString(QUuid::Id128));

private:
    std::optional<KeyringTestLock> m_lock;
    bool m_ready = false;
};

} // namespace velmora::test
