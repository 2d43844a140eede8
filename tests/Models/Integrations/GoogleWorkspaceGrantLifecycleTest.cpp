/*
 * Decides what happens to a stored Google grant when the account changes, at launch and after a
 * session refresh. The grant carries an owner, either a user ID or `email:` plus an address, and
 * the functions compare it with the current account. They return a decision or a new owner, and
 * acting on it is left to the caller.
 */
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Models/KestromSession.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Lifecycle = GoogleWorkspaceGrantLifecycle;

namespace {

KestromSession session(const QString &email, std::optional<QString> userID)
{
    KestromSession session;
    session.email = email;
    session.userID = std::move(userID);
    return session;
}

TEST(GoogleWorkspaceGrantLifecycle, aGrantStaysOnlyWithTheAccountThatMadeIt)
{
    // Both sides are trimmed before they are compared.
    EXPECT_EQ(Lifecycle::dispositionForAccount(u"  abc \n"_s, u"abc"_s), Lifecycle::Disposition::keep);
    EXPECT_EQ(Lifecycle::dispositionForAccount(u"abc"_s, u"abd"_s), Lifecycle::Disposition::clear);
    EXPECT_EQ(Lifecycle::dispositionForAccount(std::nullopt, u"abc"_s), Lifecycle::Disposition::clear);
    // Two blank ids are equal as strings but name nobody, so the grant is cleared.
    EXPECT_EQ(Lifecycle::dispositionForAccount(u" "_s, u" "_s), Lifecycle::Disposition::clear);

    struct Case
    {
        std::optional<QString> owner;
        std::optional<QString> account;
        bool session;
        bool visible;
    };
    // A grant without an owner is visible only while there is neither an account nor a session.
    // With an owner, the trimmed account must match exactly, so `ABC` does not see the grant of
    // `abc`.
    const QList<Case> cases {
        { std::nullopt, std::nullopt, false, true },
        { std::nullopt, std::nullopt, true, false },
        { u" "_s, u""_s, false, true },
        { std::nullopt, u"abc"_s, false, false },
        { u"abc"_s, u" abc\t"_s, true, true },
        { u"abc"_s, std::nullopt, false, false },
        { u"abc"_s, u"ABC"_s, true, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lifecycle::tokensVisibleOnLaunch(c.owner, c.account, c.session), c.visible)
            << qPrintable(c.owner.value_or(u"none"_s)) << " / " << qPrintable(c.account.value_or(u"none"_s));
}

TEST(GoogleWorkspaceGrantLifecycle, anEmailOwnedGrantMovesToTheUserIDTheRefreshVerified)
{
    // The address is trimmed and lowercased to match the stored owner, and ` u1 ` loses its blanks
    // before it becomes the new one.
    const KestromSession before = session(u"Ada@Example.com "_s, std::nullopt);
    const QString owner = u"email:ada@example.com"_s;
    EXPECT_EQ(
        Lifecycle::migratedOwnerAfterVerifiedRefresh(owner, before, session(u"ada@EXAMPLE.com"_s, u" u1 "_s)), u"u1"_s);

    struct Case
    {
        const char *why;
        std::optional<QString> owner;
        KestromSession previous;
        KestromSession refreshed;
    };
    // Nullopt means the owner is not moved. A move needs the same address before and after, an
    // owner made from that address, and a user ID that only the refresh brought.
    const QList<Case> cases {
        { "another e-mail", owner, before, session(u"eve@example.com"_s, u"u1"_s) },
        { "the previous session had a user id", u"u0"_s, session(u"ada@example.com"_s, u"u0"_s),
            session(u"ada@example.com"_s, u"u1"_s) },
        { "no user id came", owner, before, session(u"ada@example.com"_s, u" "_s) },
        { "owned by someone else", u"email:eve@example.com"_s, before, session(u"ada@example.com"_s, u"u1"_s) },
        { "no stored owner", std::nullopt, before, session(u"ada@example.com"_s, u"u1"_s) },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lifecycle::migratedOwnerAfterVerifiedRefresh(c.owner, c.previous, c.refreshed), std::nullopt)
            << c.why;
}

} // namespace
} // namespace VELMORA_UNITY_ID
