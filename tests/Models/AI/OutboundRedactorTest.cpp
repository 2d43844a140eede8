#include "Models/AI/OutboundRedactor.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QString redacted(const QString &text, const QStringList &terms = {})
{
    return OutboundRedactor::redact(text, terms).text;
}

TEST(OutboundRedactor, replacesEveryOccurrenceOfAUserTermWithoutRegardToCase)
{
    const QStringList terms { u"  Project Falcon\n"_s, u"Гринвуд"_s, u"ab"_s, u""_s, u"   "_s };
    const OutboundRedactor::Result result
        = OutboundRedactor::redact(u"project falcon slips; PROJECT FALCON again. ГРИНВУД signed. ab stays."_s, terms);
    EXPECT_EQ(result.text, u"[redacted] slips; [redacted] again. [redacted] signed. ab stays."_s);
    ASSERT_EQ(result.findings.size(), 3);
    EXPECT_EQ(result.findings[0],
        (OutboundRedactor::Finding { OutboundRedactor::FindingKind::userTerm, u"project falcon"_s }));
    EXPECT_EQ(result.findings[2].matched, u"ГРИНВУД"_s);
}

TEST(OutboundRedactor, leavesCleanTextUntouchedAndEmptyTextEmpty)
{
    const QString clean = u"We agreed to ship on 12 March — 👨‍👩‍👧 team of 5, budget 40 000 €."_s;
    const OutboundRedactor::Result result = OutboundRedactor::redact(clean, { u"Falcon"_s });
    EXPECT_EQ(result.text, clean);
    EXPECT_TRUE(result.findings.isEmpty());
    EXPECT_EQ(OutboundRedactor::redact(QString(), { u"Falcon"_s }), OutboundRedactor::Result {});
    // Everyday numbers, dates, links and ids are not secrets.
    for (const QString &text : { u"Call me at +7 916 123-45-67"_s, u"Order 1234567890123 shipped"_s,
             u"https://example.com/docs/2024-03-01/notes"_s, u"version 10.4.1, ticket PROJ-1234"_s,
             u"The token budget is 4096"_s, u"The password policy changed"_s })
        EXPECT_EQ(redacted(text), text) << text.toStdString();
}

TEST(OutboundRedactor, termsMatchWholeCharactersOnly)
{
    // "cafe" is not inside "café" written with a combining accent; an emoji sequence is never split.
    const QString decomposed = u"the cafe\u0301 on the corner"_s;
    EXPECT_EQ(redacted(decomposed, { u"cafe"_s }), decomposed);
    EXPECT_EQ(redacted(u"the cafe on the corner"_s, { u"cafe"_s }), u"the [redacted] on the corner"_s);
    EXPECT_EQ(redacted(u"Acme Corp and Acme"_s, { u"Acme"_s, u"Acme Corp"_s }), u"[redacted] and [redacted]"_s);
}

TEST(OutboundRedactor, aTermNeverMatchesInsideAMarkerAnotherRulePutIn)
{
    EXPECT_EQ(
        redacted(u"password: hunter22 and more"_s, { u"redact"_s, u"dacted"_s }), u"password: [redacted] and more"_s);
    EXPECT_EQ(redacted(u"[redacted] already"_s, { u"redacted"_s }), u"[redacted] already"_s);
}

TEST(OutboundRedactor, recognisesSecretsAndIdentifiers)
{
    using Kind = OutboundRedactor::FindingKind;
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
        Kind kind;
    };
    const Case cases[] = {
        { "PEM key", u"key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAAK\n-----END RSA PRIVATE KEY-----\nthanks"_s,
            u"key:\n[redacted]\nthanks"_s, Kind::credential },
        { "cut-off key block", u"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1r"_s, u"[redacted]"_s,
            Kind::credential },
        { "card with spaces", u"card 4111 1111 1111 1111 exp"_s, u"card [redacted] exp"_s, Kind::paymentCard },
        { "card with hyphens", u"5500-0000-0000-0004"_s, u"[redacted]"_s, Kind::paymentCard },
        { "OpenAI key", u"use sk-proj-AbCdEfGhIjKlMnOpQrStUvWx1234 now"_s, u"use [redacted] now"_s, Kind::apiKey },
        { "AWS key", u"AKIAIOSFODNN7EXAMPLE"_s, u"[redacted]"_s, Kind::apiKey },
        { "GitHub token", u"ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789"_s, u"[redacted]"_s, Kind::apiKey },
        { "Slack token", u"xoxb-123456789012-abcdefghij"_s, u"[redacted]"_s, Kind::apiKey },
        { "JWT", u"t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.SflKxwRJSMeKKF2QT4fw"_s, u"t=[redacted]"_s,
            Kind::credential },
        { "bearer", u"Authorization: Bearer abcdef0123456789abcdef"_s, u"Authorization: Bearer [redacted]"_s,
            Kind::credential },
        { "SSN", u"SSN 123-45-6789."_s, u"SSN [redacted]."_s, Kind::governmentID },
        { "UK NI number", u"NI: AB 12 34 56 C"_s, u"NI: [redacted]"_s, Kind::governmentID },
        { "SNILS", u"СНИЛС 112-233-445 95"_s, u"СНИЛС [redacted]"_s, Kind::governmentID },
        { "labelled password", u"password: hunter22, then"_s, u"password: [redacted], then"_s, Kind::credential },
        { "quoted secret", u"client_secret=\"a b c\""_s, u"client_secret=[redacted]"_s, Kind::credential },
        { "Russian label", u"Пароль: тайна123"_s, u"Пароль: [redacted]"_s, Kind::credential },
    };
    for (const Case &c : cases) {
        const OutboundRedactor::Result result = OutboundRedactor::redact(c.text, {});
        EXPECT_EQ(result.text, c.expected) << c.name;
        ASSERT_FALSE(result.findings.isEmpty()) << c.name;
        EXPECT_EQ(result.findings.front().kind, c.kind) << c.name;
    }
    // A number that fails the card check digit stays.
    EXPECT_EQ(redacted(u"4111 1111 1111 1112"_s), u"4111 1111 1111 1112"_s);
}

TEST(OutboundRedactor, redactingTwiceChangesNothingMore)
{
    const QString text = u"password: hunter22 card 4111111111111111 and Falcon"_s;
    const QString once = redacted(text, { u"falcon"_s });
    EXPECT_EQ(redacted(once, { u"falcon"_s }), once);
    EXPECT_EQ(redacted(once), once);
}

TEST(OutboundRedactor, everyVendorPrefixNeedsEightCharactersBeyondIt)
{
    const char *prefixes[] = { "sk-", "sk_live_", "sk_test_", "pk_live_", "rk_live_", "ghp_", "gho_", "ghu_", "ghs_",
        "github_pat_", "xoxb-", "xoxp-", "xoxa-", "AKIA", "ASIA", "AIza", "ya29.", "SG.", "hf_", "glpat-" };
    for (const char *prefix : prefixes) {
        const QString key = QString::fromLatin1(prefix) + u"Ab3dE6gH"_s;
        const OutboundRedactor::Result found = OutboundRedactor::redact(u"key ("_s + key + u"), next"_s, {});
        EXPECT_EQ(found.text, u"key ([redacted]), next"_s) << prefix;
        ASSERT_EQ(found.findings.size(), 1) << prefix;
        EXPECT_EQ(found.findings[0], (OutboundRedactor::Finding { OutboundRedactor::FindingKind::apiKey, key }));
        const QString shortKey = QString::fromLatin1(prefix) + u"Ab3dE6g"_s;
        EXPECT_EQ(redacted(shortKey), shortKey) << prefix;
    }
}

TEST(OutboundRedactor, secretsAndNearMissesAcrossEveryClass)
{
    using Kind = OutboundRedactor::FindingKind;
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
        QList<Kind> kinds;
    };
    const QString pem = u"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----"_s;
    const Case cases[] = {
        { "two key blocks, the later found first", u"a "_s + pem + u" b\n"_s + pem + u" c"_s,
            u"a [redacted] b\n[redacted] c"_s, { Kind::credential, Kind::credential } },
        { "spaced card", u"Card: 4242 4242 4242 4242."_s, u"Card: [redacted]."_s, { Kind::paymentCard } },
        { "spaced card inside a word", u"x4242 4242 4242 4242"_s, u"x4242 4242 4242 4242"_s, {} },
        { "spaced card followed by a letter", u"4242 4242 4242 4242a"_s, u"4242 4242 4242 4242a"_s, {} },
        { "card without spaces", u"pay 4242424242424242 now"_s, u"pay [redacted] now"_s, { Kind::paymentCard } },
        { "card failing Luhn", u"pay 4242424242424241 now"_s, u"pay 4242424242424241 now"_s, {} },
        { "JWT without signature", u"jwt eyJhbGciOi.eyJzdWIiOiIx. ok"_s, u"jwt [redacted] ok"_s, { Kind::credential } },
        { "JWT with a bad character", u"eyJhbGciOi.eyJzdWIi+OiIx.sig"_s, u"eyJhbGciOi.eyJzdWIi+OiIx.sig"_s, {} },
        { "SSN", u"ssn 123-45-6789"_s, u"ssn [redacted]"_s, { Kind::governmentID } },
        { "SSN areas 000, 666 and 9xx", u"000-12-3456 666-12-3456 900-12-3456"_s,
            u"000-12-3456 666-12-3456 900-12-3456"_s, {} },
        // Every white space separates tokens, so a key right after a line break or a tab is seen.
        { "key after a line break", u"note:\nsk-proj-Zx81Lm02Qw"_s, u"note:\n[redacted]"_s, { Kind::apiKey } },
        { "key after a tab", u"k\tghp_16C7e42F292c6912E7710c838347Ae178B4a"_s, u"k\t[redacted]"_s, { Kind::apiKey } },
        { "key as a name=value token", u"OPENAI_API_KEY=sk-live-4eC39HqLyjWDarjtT1zdp7dc"_s,
            u"OPENAI_API_KEY=[redacted]"_s, { Kind::apiKey } },
        { "labelled value reused later", u"secret = Zq81mZ7a\nthe same: Zq81mZ7a"_s,
            u"secret = [redacted]\nthe same: [redacted]"_s, { Kind::credential } },
        { "labelled value too short", u"password: abc12"_s, u"password: abc12"_s, {} },
        { "labelled sentence", u"The password policy changed: use twelve characters now"_s,
            u"The password policy changed: use twelve characters now"_s, {} },
    };
    for (const Case &c : cases) {
        const OutboundRedactor::Result result = OutboundRedactor::redact(c.text, {});
        EXPECT_EQ(result.text, c.expected) << c.name;
        QList<Kind> kinds;
        for (const auto &finding : result.findings)
            kinds.append(finding.kind);
        EXPECT_EQ(kinds, c.kinds) << c.name;
        for (const auto &finding : result.findings)
            EXPECT_FALSE(finding.matched.contains(u"MIIEvQ"_s)) << c.name;
    }
}

TEST(OutboundRedactor, aTwoHundredKilobytePromptKeepsEverythingButItsSecrets)
{
    QString prompt;
    for (int i = 0; i < 2000; ++i)
        prompt += u"Line %1 of the call: we discussed the roadmap, budget 40 000 and ship dates.\n"_s.arg(i);
    const QString secret = u"token ghp_16C7e42F292c6912E7710c838347Ae178B4a end"_s;
    const OutboundRedactor::Result result = OutboundRedactor::redact(prompt + secret, { u"roadmap"_s });
    EXPECT_EQ(result.findings.size(), 2001);
    EXPECT_TRUE(result.text.endsWith(u"token [redacted] end"_s));
    EXPECT_FALSE(result.text.contains(u"roadmap"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
