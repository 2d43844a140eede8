#pragma once

#include "Platform/Keychain/SystemKeychain.h"
#include "support/RequiredPeers.h"
#include "support/SecretServiceBus.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora::test {

// The real Secret Service (gnome-keyring-daemon on the test command's private bus), held alone by
// a test that runs a whole sign-in and relaunch on it: such a relaunch's read once found the keyring
// locked while other keyring suites ran beside it under TSan. Its rows live under a namespace of
// their own and are deleted when it goes.
class ExclusiveKeyring
{
public:
    ExclusiveKeyring();
    ~ExclusiveKeyring();
    ExclusiveKeyring(const ExclusiveKeyring &) = delete;
    ExclusiveKeyring &operator=(const ExclusiveKeyring &) = delete;

    // Waits for the keyring to be free and takes it; empty when it can be used, else why not.
    QString take();

    const std::shared_ptr<SystemKeychain> keychain;

private:
    SecretServiceBus m_bus;
    std::optional<KeyringTestLock> m_lock;
};

} // namespace velmora::test

// Takes `keyring` for the calling test, or ends the test: a failure under CI or scripts/test, a skip
// elsewhere.
#define VELMORA_TAKE_EXCLUSIVE_KEYRING(keyring)                                                                        \
    do {                                                                                                               \
        if (const QString keyringMissing = (keyring).take(); !keyringMissing.isEmpty()) {                              \
            if (::velmora::test::secretServiceRequired())                                                              \
                FAIL() << "the Secret Service is needed: " << qPrintable(keyringMissing);                              \
            GTEST_SKIP() << "Secret Service not reachable (" << qPrintable(keyringMissing) << ")";                     \
        }                                                                                                              \
    } while (false)
