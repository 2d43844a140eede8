#include "Dev/DevCallDiagnostics.h"

#include "Platform/Text/UnicodeText.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QVariant sanitizedField(const QVariant &value)
{
    const DevCallDiagnostics log;
    return log.sanitize(QVariantMap { { u"field"_s, value } }, 0, std::nullopt).toMap().value(u"field"_s);
}

} // namespace

TEST(DiagnosticsSanitizer, SecretFieldNames)
{
    const std::pair<const char *, bool> names[] = {
        { "Authorization", true },
        { "Set-Cookie", true },
        { "x-api-key", true },
        { "client_secret", true },
        { "googleAccessToken", true },
        { "PRIVATE_KEY", true },
        { "token", true },
        { "id.token", true },
        { "tokenCount", false },
        { "sessionToken", false },
        { "csrf_token", false },
        { "passwordHint", false },
        { "userPassword", false },
        { "engine", false },
    };
    for (const auto &[name, secret] : names)
        EXPECT_EQ(DevCallDiagnostics::isSecretKey(QString::fromUtf8(name)), secret) << name;
    // Letters and digits of any script survive the normalization; other marks disappear.
    EXPECT_TRUE(DevCallDiagnostics::isSecretKey(u"Ключ·api·key"_s));
    EXPECT_FALSE(DevCallDiagnostics::isSecretKey(u"apikeyé"_s));
}

TEST(DiagnosticsSanitizer, RedactsBoundsAndTypesValues)
{
    const DevCallDiagnostics log;
    const QVariantMap secretMap { { u"nested"_s, QVariantMap { { u"apiKey"_s, QVariantList { 1, 2 } } } } };
    EXPECT_EQ(log.sanitize(secretMap, 0, std::nullopt),
        QVariant(QVariantMap { { u"nested"_s, QVariantMap { { u"apiKey"_s, u"[REDACTED]"_s } } } }));
    // The name test comes before the depth limit.
    EXPECT_EQ(log.sanitize(QVariantMap(), 9, u"password"_s), QVariant(u"[REDACTED]"_s));

    QVariantMap wide;
    for (int i = 0; i < 81; ++i)
        wide.insert(u"k%1"_s.arg(i, 2, 10, QChar(u'0')), i);
    const QVariantMap keptMap = sanitizedField(wide).toMap();
    EXPECT_EQ(keptMap.size(), 81);
    EXPECT_FALSE(keptMap.contains(u"k80"_s));
    EXPECT_EQ(keptMap.value(u"_truncatedItems"_s).toLongLong(), 1);

    QVariantList long_;
    for (int i = 0; i < 100; ++i)
        long_.append(i);
    const QVariantList keptList = sanitizedField(long_).toList();
    ASSERT_EQ(keptList.size(), 81);
    EXPECT_EQ(keptList[79].toInt(), 79);
    EXPECT_EQ(keptList[80], QVariant(u"[TRUNCATED:20 items]"_s));

    // Eight maps deep below the fields map: the seven outer ones keep their entries.
    QVariant deep = QVariantMap { { u"leaf"_s, 1 } };
    for (int i = 0; i < 7; ++i)
        deep = QVariantMap { { u"m"_s, deep } };
    QVariant walked = sanitizedField(deep);
    for (int i = 0; i < 7; ++i)
        walked = walked.toMap().value(u"m"_s);
    EXPECT_EQ(walked, QVariant(u"[TRUNCATED:depth]"_s));

    EXPECT_EQ(sanitizedField(QUrl(u"https://example.com/a b?x=1"_s)), QVariant(u"https://example.com/a%20b?x=1"_s));
    EXPECT_EQ(sanitizedField(QDateTime::fromMSecsSinceEpoch(1735689600500, QTimeZone::utc())), QVariant(1735689600.5));
    EXPECT_EQ(sanitizedField(true).typeId(), QMetaType::Bool);
    EXPECT_EQ(sanitizedField(QVariant::fromValue(nullptr)), QVariant());
    EXPECT_EQ(sanitizedField(QByteArray("Bearer abcdefgh123")), QVariant(u"Bearer [REDACTED]"_s));
    // Array elements are redacted by the patterns only, never by a name.
    EXPECT_EQ(sanitizedField(QStringList { u"password"_s }), QVariant(QVariantList { u"password"_s }));
}

TEST(DiagnosticsSanitizer, Patterns)
{
    const QString jwt = u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N"_s;
    const std::pair<QString, QString> cases[] = {
        { u"Bearer abcdefg"_s, u"Bearer abcdefg"_s },
        { u"BEARER abcdefgh"_s, u"Bearer [REDACTED]"_s },
        { u"password=hunter22 next"_s, u"password=[REDACTED] next"_s },
        { u"password: 'hunter22'"_s, u"password: [REDACTED]'"_s },
        { u"Refresh-Token = Bearer abcdefgh12"_s, u"Refresh-Token = [REDACTED]"_s },
        { u"passwordHint=abcdef"_s, u"passwordHint=abcdef"_s },
        { u"k ya29.a0AfH6SMBx rest"_s, u"k [REDACTED] rest"_s },
        { u"xoxb-123456 ghp_abcdef AIzaSyABCD sk-proj-abcdef"_s, u"[REDACTED] [REDACTED] [REDACTED] [REDACTED]"_s },
        { u"sk-abc"_s, u"sk-abc"_s },
        { jwt, u"[REDACTED]"_s },
        // Each part of a token needs eight characters.
        { u"eyJabcdefg.abcdefgh.abcdefgh"_s, u"eyJabcdefg.abcdefgh.abcdefgh"_s },
        { u"x-----BEGIN EC PRIVATE KEY-----\nA\n-----END EC PRIVATE KEY-----y"_s, u"x[REDACTED PRIVATE KEY]y"_s },
        // Ignoring case, the Kelvin sign matches k and the long s matches s.
        { u"api_\u212Aey=abcd1234"_s, u"api_\u212Aey=[REDACTED]"_s },
        { u"\u017Fk-proj-abcdef12"_s, u"[REDACTED]"_s },
        { u"ACCESS_TOKEN=abcd1234 GHP_abcdefgh"_s, u"ACCESS_TOKEN=[REDACTED] [REDACTED]"_s },
        { u"Bearer abcdefgh12 then password=hunter22"_s, u"Bearer [REDACTED] then password=[REDACTED]"_s },
        { u"EYJabcdefgh.abcdefgh.abcdefgh"_s, u"EYJabcdefgh.abcdefgh.abcdefgh"_s },
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(DevCallDiagnostics::sanitizeString(input, 65536), expected) << input.toStdString();
}

TEST(DiagnosticsSanitizer, ByteLimit)
{
    const QString exact(65536, u'a');
    EXPECT_EQ(DevCallDiagnostics::sanitizeString(exact, 65536), exact);
    const QString cut = DevCallDiagnostics::sanitizeString(QString(70000, u'a'), 65536);
    EXPECT_EQ(cut, QString(65524, u'a') + u"\n[TRUNCATED]"_s);
    EXPECT_EQ(text::utf8Length(cut), 65536);
    EXPECT_EQ(DevCallDiagnostics::sanitizeString(QString(200, u'e'), 128), QString(116, u'e') + u"\n[TRUNCATED]"_s);
    // A cut inside a two-byte character leaves one replacement character.
    EXPECT_EQ(DevCallDiagnostics::sanitizeString(u"aéééééééééé"_s, 16), u"aé\uFFFD\n[TRUNCATED]"_s);
    EXPECT_EQ(DevCallDiagnostics::sanitizeString(u"0123456789abcdef"_s, 5), u"\n[TRUNCATED]"_s);
}

} // namespace VELMORA_UNITY_ID
