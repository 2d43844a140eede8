/*
 * Tests how a session names its account, survives a trip through JSON and reports malformed input.
 * The scope test builds sessions directly through a helper, while the others start from JSON text
 * and fromJson. Decoding leaves the e-mail as received; trimming and lower-casing show up in
 * accountScopeID.
 */
#include "Models/KestromSession.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Tokens and expiry are fixed, so the scope rows differ only in e-mail and user id. The braces
// fill KestromSession by position, so this must follow any change in the order of its values.
KestromSession session(QString email, std::optional<QString> userID)
{
    return { u"at"_s, u"rt"_s, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC), std::move(email), std::nullopt,
        std::move(userID) };
}

} // namespace

TEST(KestromSession, accountScopePrefersTheTrimmedUserIdThenTheLowerCasedEmail)
{
    const struct
    {
        const char *name;
        QString email;
        std::optional<QString> userID;
        std::optional<QString> scope;
    } cases[] = {
        { "user id keeps its case", u"a@b.c"_s, u"  usr_AbC9 \n"_s, u"usr_AbC9"_s },
        { "blank user id", u"  Ana.Ruiz@Example.COM \t"_s, u"   "_s, u"email:ana.ruiz@example.com"_s },
        { "no user id, Cyrillic e-mail", u"ОЛЬГА@Почта.РФ"_s, std::nullopt, u"email:ольга@почта.рф"_s },
        { "empty user id", u"x@y.z"_s, u""_s, u"email:x@y.z"_s },
        { "nothing usable", u" \n "_s, std::nullopt, std::nullopt },
        { "blank both", u""_s, u"\u3000"_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(session(c.email, c.userID).accountScopeID(), c.scope) << c.name;
}

TEST(KestromSession, decodesTheRequiredKeysAndWritesOnlyPresentOptionals)
{
    // A null displayName and a missing userID both decode to empty optionals, and the unknown key
    // is ignored.
    const KestromSession decoded = KestromSession::fromJson(json::parse(R"({
        "accessToken": "eyJ.a.b", "refreshToken": "r-1", "accessExpiry": "2026-01-05T10:00:00Z",
        "email": "Ana@Example.com", "displayName": null, "unknown": 3})"));
    EXPECT_EQ(decoded.accessToken, u"eyJ.a.b"_s);
    EXPECT_EQ(decoded.refreshToken, u"r-1"_s);
    EXPECT_EQ(decoded.accessExpiry, QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(decoded.email, u"Ana@Example.com"_s) << "nothing is normalised";
    EXPECT_FALSE(decoded.displayName);
    EXPECT_FALSE(decoded.userID);
    // QJsonObject returns its keys sorted, hence the alphabetical list. Empty optionals are left
    // out, not written as null.
    EXPECT_EQ(
        decoded.toJson().keys(), (QStringList { u"accessExpiry"_s, u"accessToken"_s, u"email"_s, u"refreshToken"_s }));

    KestromSession full = decoded;
    full.displayName = u"Ана 🌿"_s;
    full.userID = u"u-42"_s;
    // Dates are written under ReferenceSeconds here, whereas the text above was read with the
    // default options. Writer and reader must share the same options for the expiry to come back
    // equal.
    const CodingOptions reference { DateStrategy::ReferenceSeconds };
    const QJsonObject object = full.toJson(reference);
    EXPECT_EQ(object.size(), 6);
    const KestromSession back = KestromSession::fromJson(object, reference);
    EXPECT_EQ(back.displayName, full.displayName);
    EXPECT_EQ(back.userID, full.userID);
    EXPECT_EQ(back.accessExpiry, full.accessExpiry);
}

TEST(KestromSession, malformedSessionsFailWithoutQuotingTheirTokens)
{
    // Each row breaks one key. Valid token strings contain the marker SECRET, so one substring
    // check covers both tokens. A wrong type fails even for the optional userID, which may
    // otherwise be missing.
    const struct
    {
        const char *name;
        const char *json;
    } cases[] = {
        { "no refresh token", R"({"accessToken":"SECRET-A","accessExpiry":"2026-01-05T10:00:00Z","email":"a@b.c"})" },
        { "null access token",
            R"({"accessToken":null,"refreshToken":"SECRET-R","accessExpiry":"2026-01-05T10:00:00Z","email":"a@b.c"})" },
        { "numeric refresh token",
            R"({"accessToken":"SECRET-A","refreshToken":7,"accessExpiry":"2026-01-05T10:00:00Z","email":"a@b.c"})" },
        { "unreadable expiry",
            R"({"accessToken":"SECRET-A","refreshToken":"SECRET-R","accessExpiry":"tomorrow","email":"a@b.c"})" },
        { "no email", R"({"accessToken":"SECRET-A","refreshToken":"SECRET-R","accessExpiry":"2026-01-05T10:00:00Z"})" },
        { "numeric user id",
            R"({"accessToken":"SECRET-A","refreshToken":"SECRET-R","accessExpiry":"2026-01-05T10:00:00Z","email":"a@b.c","userID":1})" },
    };
    for (const auto &c : cases) {
        try {
            // If this returns, the next line records the failure. An exception other than
            // DecodingError is not caught below and fails the test as well.
            KestromSession::fromJson(json::parse(QByteArray(c.json)));
            ADD_FAILURE() << c.name << " decoded";
        } catch (const DecodingError &error) {
            EXPECT_FALSE(error.message().contains(u"SECRET"_s)) << c.name;
        }
    }
}

} // namespace VELMORA_UNITY_ID
