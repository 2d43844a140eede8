// The Microsoft grant in the real Secret Service of scripts/test, unlocked and locked.
#include "Integrations/MicrosoftAuth.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RealKeyringTest.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The expiry carries seconds (09:00:30 UTC), so the later comparisons with grant.tokens hold only
// if the stored row keeps the time to the second.
const MicrosoftAuthorizationGrant grant { { u"EwB-access"_s, u"M.R3-refresh"_s,
                                              QDateTime(QDate(2026, 1, 5), QTime(9, 0, 30), Qt::UTC) },
    { u"files"_s }, MicrosoftAccountKind::personal };

class MicrosoftGrantKeyring : public RealKeyringTest
{
protected:
    // This test locks the default collection, which would fail tests using the keyring at the same
    // time.
    bool exclusiveLock() const override { return true; }
};

TEST_F(MicrosoftGrantKeyring, aStoredGrantReadsBackInALaterLaunchAndALockedKeyringRecordsNoSignIn)
{
    UserDefaults defaults = UserDefaults::inMemory();
    ASSERT_TRUE(MicrosoftGrantStore::saveGrant(grant, u"u1"_s, *keychain, defaults));
    EXPECT_EQ(MicrosoftGrantStore::usableTokens(*reopened(), defaults, u"u1"_s, true), grant.tokens);
    EXPECT_EQ(rowsOf(u"microsoft.tokens"_s).size(), 1);

    // Fetched before the lock, because without the password the test could not unlock the
    // collection again. It fails or skips here while the keyring is still open.
    const std::optional<QByteArray> password = keyringPassword();
    if (!password) {
        if (secretServiceRequired())
            FAIL() << "VELMORA_TEST_KEYRING_PASSWORD is needed to unlock the keyring after the test";
        GTEST_SKIP() << "set VELMORA_TEST_KEYRING_PASSWORD to the test keyring's password (scripts/test does)";
    }
    UserDefaults later = UserDefaults::inMemory();
    MicrosoftAuthorizationGrant refreshed = grant;
    refreshed.tokens.accessToken = u"EwB-other"_s;
    ASSERT_TRUE(bus.lockDefaultCollection());
    // Both results are only noted here. An ASSERT between lock and unlock would return early and
    // leave the collection locked.
    const bool saved = MicrosoftGrantStore::saveGrant(refreshed, u"u2"_s, *keychain, later);
    const bool cleared = MicrosoftGrantStore::clear(*keychain, defaults);
    ASSERT_TRUE(bus.unlockDefaultCollection(*password)) << "the keyring stays locked: later tests will fail";

    // Refused, and said so: nothing reads as signed in, and the row that was kept is intact.
    EXPECT_FALSE(saved);
    EXPECT_FALSE(MicrosoftGrantStore::isSignedIn(later));
    EXPECT_FALSE(cleared);
    EXPECT_FALSE(MicrosoftGrantStore::isSignedIn(defaults));
    // The kept row still holds EwB-access and not EwB-other: the refused save replaced nothing and
    // the refused clear removed nothing, though defaults now reads as signed out.
    EXPECT_EQ(MicrosoftGrantStore::tokens(*reopened()), grant.tokens);
}

} // namespace
} // namespace VELMORA_UNITY_ID
