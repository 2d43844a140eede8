#include "Diagnostics/SupportBundleExporter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

SupportBundle sampleBundle()
{
    SupportBundle bundle;
    bundle.appVersion = u"1.4.0"_s;
    bundle.architecture = u"x86_64"_s;
    bundle.macOSVersion = u"Debian GNU/Linux 12 (bookworm)"_s;
    bundle.engine = u"local"_s;
    bundle.localModel = u"default"_s;
    bundle.language = u"multi"_s;
    return bundle;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SupportBundleExporter, theFileIsNamedByVersionAndArchitectureAndListsEveryKeyButAbsentCounts)
{
    SupportBundle bundle = sampleBundle();
    EXPECT_EQ(SupportBundleExporter::proposedFileName(bundle), u"brindove-support-1.4.0-x86_64.json"_s);

    QJsonObject encoded = QJsonDocument::fromJson(bundle.encoded()).object();
    EXPECT_EQ(encoded.keys(),
        (QStringList { u"appVersion"_s, u"architecture"_s, u"build"_s, u"bundleFormat"_s, u"commit"_s,
            u"connectedApps"_s, u"engine"_s, u"isTranslated"_s, u"language"_s, u"localModel"_s, u"macOSVersion"_s,
            u"permissions"_s, u"recentErrors"_s }))
        << "no sessionStats without a transcript, never null";
    EXPECT_EQ(encoded.value(u"bundleFormat"_s).toInt(), 1);
    EXPECT_EQ(encoded.value(u"connectedApps"_s), QJsonArray());
    EXPECT_EQ(encoded.value(u"recentErrors"_s), QJsonArray());

    bundle.sessionStats = SupportBundle::SessionStats {
        .transcriptLineCount = 2, .transcriptCharacterCount = 40, .engineTransitionCount = 3, .durationSeconds = 61
    };
    encoded = QJsonDocument::fromJson(bundle.encoded()).object();
    EXPECT_EQ(encoded.value(u"sessionStats"_s).toObject(),
        (QJsonObject { { u"durationSeconds"_s, 61 }, { u"engineTransitionCount"_s, 3 },
            { u"transcriptCharacterCount"_s, 40 }, { u"transcriptLineCount"_s, 2 } }));
}

TEST(SupportBundleExporter, credentialsAndAddressesAreRedactedAndLookalikesKept)
{
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        { u"token eyJhbGciOi.eyJzdWIi.SflKxwRJ failed"_s, u"token [redacted] failed"_s },
        { u"version 1.42.0 on api.example.com"_s, u"version 1.42.0 on api.example.com"_s },
        { u"open recording.backup.json"_s, u"open [redacted]"_s },
        { u"sent Bearer abc.def/ghi now"_s, u"sent [redacted] now"_s },
        { u"sent bearer abc now"_s, u"sent [redacted] now"_s },
        { u"mail jane.doe+calls@example.org soon"_s, u"mail [redacted] soon"_s },
        { u"key sk-abcdefghijk end"_s, u"key sk-abcdefghijk end"_s },
        { u"key sk-abcdefghijkl end"_s, u"key [redacted] end"_s },
        { u"key xsk-abcdefghijkl end"_s, u"key xsk-abcdefghijkl end"_s },
        { u"pat-ABCDEFGHIJKLMN tok-0123456789ab_ key-zzzzzzzzzzzz"_s, u"[redacted] [redacted] [redacted]"_s },
        { u"Bearer\u00a0abc"_s, u"[redacted]"_s }, // any white space, as the system's regular expressions read it
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SupportBundle::redact(entry.text), entry.expected) << entry.text.toStdString();
}

TEST(SupportBundleExporter, providerTokensKeysAndBasicCredentialsAreRedacted)
{
    const QString hex32 = u"0123456789abcdef0123456789ABCDEF"_s;
    const QString hex40 = hex32 + u"01234567"_s;
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        { u"access ya29.a0AfH6SMBxq-Zk_Lp9 expired"_s, u"access [redacted] expired"_s },
        { u"refresh 1//0gLmN3xQwErTy-uIoP_as refused"_s, u"refresh [redacted] refused"_s },
        { u"key=AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q"_s, u"key=[redacted]"_s },
        { u"x "_s + hex32 + u" y"_s, u"x [redacted] y"_s },
        { u"commit "_s + hex40 + u"."_s, u"commit [redacted]."_s },
        { u"digest "_s + hex32 + u"0 kept"_s, u"digest "_s + hex32 + u"0 kept"_s }, // 33 digits: no key shape
        { u"Authorization: Basic dXNlcjpwYXNzd29yZA== sent"_s, u"Authorization: [redacted] sent"_s },
        { u"authorization:basic\tdXNlcjpw"_s, u"authorization:[redacted]"_s },
        { u"a basic question"_s, u"a basic question"_s },
        { u"BEARER abc.def"_s, u"[redacted]"_s },
        { u"gh ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ok"_s, u"gh [redacted] ok"_s },
        { u"bot xoxb-1234567890-0987654321-AbCdEfGh ok"_s, u"bot [redacted] ok"_s },
        { u"not a key: xya29.a0AfH6SMBxq-Zk_Lp9"_s, u"not a key: xya29.a0AfH6SMBxq-Zk_Lp9"_s },
        { u"short ghp_abc"_s, u"short ghp_abc"_s },
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SupportBundle::redact(entry.text), entry.expected) << entry.text.toStdString();
}

TEST(SupportBundleExporter, secretsByNameHeaderAndKeyShapeAreRedactedAndTheirLookalikesKept)
{
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        { u"AWS key AKIAIOSFODNN7EXAMPLE refused"_s, u"AWS key [redacted] refused"_s },
        { u"temporary ASIAY34FZKBOKMUTVV7A expired"_s, u"temporary [redacted] expired"_s },
        { u"aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"_s, u"aws_secret_access_key=[redacted]"_s },
        { u"GET /cb?access_token=abc123&state=x failed"_s, u"GET /cb?access_token=[redacted]&state=x failed"_s },
        { u"GET https://api.example.com/v1/files?token=s3cr3t"_s,
            u"GET https://api.example.com/v1/files?token=[redacted]"_s },
        { u"jwt eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. rejected"_s, u"jwt [redacted] rejected"_s },
        { u"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc rejected"_s, u"jwt [redacted] rejected"_s },
        { u"stripe sk_live_4eC39HqLyjWDarjtT1zdp7dc declined"_s, u"stripe [redacted] declined"_s },
        { u"slack xapp-1-A0123456789-1234567890123-abcdef0123 revoked"_s, u"slack [redacted] revoked"_s },
        { u"postgres://user:pw@10.0.0.5/notes unreachable"_s,
            u"postgres://user:[redacted]@10.0.0.5/notes unreachable"_s },
        { u"client_secret=abcDEF123 refused"_s, u"client_secret=[redacted] refused"_s },
        { u"password=hunter2 rejected"_s, u"password=[redacted] rejected"_s },
        { u"Cookie: session=abc123; theme=dark"_s, u"Cookie: [redacted]"_s },
        { u"Authorization: token 0123456789abcdef0123456789abcdef01234567 sent"_s,
            u"Authorization: [redacted] sent"_s },
        { u"Authorization: token 3f9c1a7e sent"_s, u"Authorization: [redacted] sent"_s },
        { u"Authorization: Bearer abc.def now"_s, u"Authorization: [redacted] now"_s },
        { u"{\"refresh_token\": \"1 2 3\", \"ok\": true}"_s, u"{\"refresh_token\": \"[redacted]\", \"ok\": true}"_s },
        { u"clientSecret: 'abc'"_s, u"clientSecret: '[redacted]'"_s },
        { u"X-Amz-Signature=abcdef&X-Amz-Date=20240101"_s, u"X-Amz-Signature=[redacted]&X-Amz-Date=20240101"_s },
        { u"Server=db;Uid=sa;Pwd=secret;"_s, u"Server=db;Uid=sa;Pwd=[redacted];"_s },
        { u"Set-Cookie: PHPSESSID=abc; Path=/"_s, u"Set-Cookie: [redacted]"_s },
        { u"session_id = 42a"_s, u"session_id = [redacted]"_s },
        // Lookalikes: names that only contain a secret's word, prose, short and partial shapes.
        { u"max_tokens=4096 exceeded"_s, u"max_tokens=4096 exceeded"_s },
        { u"token_type=bearer"_s, u"token_type=bearer"_s },
        { u"Cookie policy changed"_s, u"Cookie policy changed"_s },
        { u"id AKIA0123 short"_s, u"id AKIA0123 short"_s },
        { u"stripe sk_live_abc"_s, u"stripe sk_live_abc"_s },
        { u"postgres://user@10.0.0.5/notes"_s, u"postgres://user@10.0.0.5/notes"_s },
        { u"see https://example.com/a:b@c"_s, u"see https://example.com/a:b@c"_s },
        { u"password="_s, u"password="_s },
        { u"eyJhbGciOiJub25lIn0 alone"_s, u"eyJhbGciOiJub25lIn0 alone"_s },
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SupportBundle::redact(entry.text), entry.expected) << entry.text.toStdString();
}

TEST(SupportBundleExporter, keysWebhooksEncodedAndWrappedSecretsAreRedacted)
{
    const QString token36 = u"abcdefghijklmnopqrstuvwxyz0123456789"_s;
    const struct
    {
        const char *name;
        QString text;
        QString expected;
    } cases[] = {
        { "a private key block",
            u"load failed: -----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7+/x\nq9Zz==\n-----END RSA PRIVATE "
            u"KEY----- "
            "rejected"_s,
            u"load failed: [redacted] rejected"_s },
        { "a private key block cut off", u"key -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA"_s,
            u"key [redacted]"_s },
        { "a PGP private key block",
            u"-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF/x\n-----END PGP PRIVATE KEY BLOCK-----"_s,
            u"[redacted]"_s },
        { "a public key stays", u"-----BEGIN PUBLIC KEY-----\nMIIBIjAN\n-----END PUBLIC KEY-----"_s,
            u"-----BEGIN PUBLIC KEY-----\nMIIBIjAN\n-----END PUBLIC KEY-----"_s },
        { "a Slack webhook", u"POST https://hooks.slack.com/services/T0AB12CD3/B0EF45GH6/x1Y2z3W4v5U6t7S8r9Q0 failed"_s,
            u"POST https://hooks.slack.com/services/[redacted] failed"_s },
        { "a Discord webhook", u"POST https://discord.com/api/webhooks/123456789012345678/AbC-dEf_GhI 404"_s,
            u"POST https://discord.com/api/webhooks/[redacted] 404"_s },
        { "JSON inside a string", uR"({"body": "{\"password\": \"hunter2\", \"user\": \"ann\"}"})"_s,
            uR"({"body": "{\"password\": \"[redacted]\", \"user\": \"ann\"}"})"_s },
        { "JSON twice inside strings", uR"("{\"a\": \"{\\\"access_token\\\":\\\"tok123\\\"}\"}")"_s,
            uR"("{\"a\": \"{\\\"access_token\\\":\\\"[redacted]\\\"}\"}")"_s },
        { "an encoded pair", u"next=%2Flogin%3Fpassword%3Dhunter%252%26user%3Dann"_s,
            u"next=%2Flogin%3Fpassword%3D[redacted]%26user%3Dann"_s },
        { "encoded JSON", u"state=%7B%22client_secret%22%3A%22s3cr%2Ft%22%7D"_s,
            u"state=%7B%22client_secret%22%3A%22[redacted]%22%7D"_s },
        { "a value holding an encoded ampersand", u"password=ab%26cd&next=1"_s, u"password=[redacted]&next=1"_s },
        { "a shared-access signature",
            u"GET https://acct.blob.core.windows.net/c/f?sv=2022-11-02&sp=r&sig=Ab%2Bc%3D&se=1"_s,
            u"GET https://acct.blob.core.windows.net/c/f?sv=2022-11-02&sp=r&sig=[redacted]&se=1"_s },
        { "MYSQL_PWD", u"env MYSQL_PWD=s3cret mysql -h db"_s, u"env MYSQL_PWD=[redacted] mysql -h db"_s },
        { "DB_PASS", u"DB_PASS: 'p@ss'"_s, u"DB_PASS: '[redacted]'"_s },
        { "a GitLab token", u"token glpat-AbCdEfGhIjKlMnOpQrSt refused"_s, u"token [redacted] refused"_s },
        { "an npm token", u"auth npm_"_s + token36 + u" refused"_s, u"auth [redacted] refused"_s },
        { "a Hugging Face token", u"hub hf_AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh refused"_s, u"hub [redacted] refused"_s },
        { "curl -u", u"ran curl -u alice:s3cr3t https://api.example.com"_s,
            u"ran curl -u alice:[redacted] https://api.example.com"_s },
        { "curl --user, quoted", u"curl --user='bob:pa ss' -X GET"_s, u"curl --user='bob:[redacted] ss' -X GET"_s },
        { "a user option without a password", u"git push -u origin main"_s, u"git push -u origin main"_s },
        { "a value wrapped over a line break", u"refresh_token=1//0gLmN3xQwE\nrTy-uIoP_as expired"_s,
            u"refresh_token=[redacted] expired"_s },
        { "an indented continuation after CRLF", u"client_secret: abcdefghijkl\r\n    mnopqrstuv done"_s,
            u"client_secret: [redacted] done"_s },
        { "a quoted value wrapped", u"\"password\": \"abcdefghij\nklmnop\" }"_s, u"\"password\": \"[redacted]\" }"_s },
        { "a short value ends at its line", u"password=hunter2\nRetrying"_s, u"password=[redacted]\nRetrying"_s },
        // Lookalikes.
        { "a webhook host without its path", u"see hooks.slack.com/services/ docs"_s,
            u"see hooks.slack.com/services/ docs"_s },
        { "short prefixed runs", u"hf_model npm_install glpat-short"_s, u"hf_model npm_install glpat-short"_s },
        { "a word before -u", u"x-u alice:pw"_s, u"x-u alice:pw"_s },
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SupportBundle::redact(entry.text), entry.expected) << entry.name;
}

// The shapes as regular expressions, one per pass with its shapes as alternatives, applied one
// after the other: what the redaction must give.
QString redactedByExpressions(const QString &text)
{
    static const QList<QRegularExpression> passes = [] {
        // A secret's name: its letters and digits end with the word (or are the word), whatever
        // "_", "." and "-" stand between them.
        const auto spelled = [](const QStringList &words) -> QString {
            QStringList spellings;
            for (const QString &word : words) {
                QStringList letters;
                for (const QChar letter : word)
                    letters.append(QString(letter));
                spellings.append(letters.join(u"[_.-]*"_s));
            }
            return u"(?:"_s + spellings.join(u'|') + u')';
        };
        const auto name = [&](const QStringList &endings, const QStringList &whole) -> QString {
            QString alternatives = u"[A-Za-z0-9_.-]*?"_s + spelled(endings) + u"[_.-]*+"_s;
            if (!whole.isEmpty())
                alternatives += u"|[_.-]*+"_s + spelled(whole) + u"[_.-]*+"_s;
            return u"(?<![A-Za-z0-9_.-])(?i:"_s + alternatives + u")(?![A-Za-z0-9_.-])"_s;
        };
        const QStringList endings = { u"password"_s, u"passwd"_s, u"passphrase"_s, u"pass"_s, u"pwd"_s, u"secret"_s,
            u"secretkey"_s, u"token"_s, u"apikey"_s, u"accesskey"_s, u"privatekey"_s, u"session"_s, u"sessionid"_s,
            u"sessid"_s, u"credential"_s, u"credentials"_s, u"signature"_s, u"authorization"_s, u"cookie"_s };
        const QString lineBreaks = u"\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}"_s;
        // A value that a line break ends after eight units or more goes on at the next line's
        // first unit after its indentation.
        const auto wrapping = [](const QString &unit) -> QString {
            return u"(?>"_s + unit + u"{8,}+(?:(?:\\r\\n|[\\n\\r])[ \\t]*+"_s + unit + u"++)?|"_s + unit + u"++)"_s;
        };
        QString quoted;
        for (const QString &quote : { u"\""_s, u"'"_s }) {
            const QString inside = u"[^"_s + quote + lineBreaks + u"]"_s;
            const QString insideUnescaped = u"[^"_s + quote + lineBreaks + u"\\\\]"_s;
            quoted += quote + u"\\K"_s + wrapping(inside) + u"|\\\\++"_s + quote + u"\\K(?:"_s + insideUnescaped
                + u"|\\\\++(?="_s + insideUnescaped + u"))++|"_s;
        }
        quoted += u"%22\\K(?:(?!%22)\\S)++|%27\\K(?:(?!%27)\\S)++"_s;
        const QString nameQuote = uR"((?:\\*+["']|%2[27])?)"_s;
        const QString header = nameQuote + u"\\s*+:\\s*+"_s;
        const QString plain = wrapping(uR"([^\s&;,"'])"_s);
        const QString encodedPlain = uR"((?:[^\s&;,"'%]|%(?!2[0267]))++)"_s;
        const QString named = name({ u"cookie"_s }, {}) + header + u"(?:"_s + quoted + u"|\\K[^"_s + lineBreaks
            + u"]+)|"_s + name({ u"authorization"_s }, {}) + header + u"(?:"_s + quoted
            + uR"(|\K(?:[A-Za-z][A-Za-z0-9-]*\s+)?\S+)|)"_s + name(endings, { u"auth"_s, u"sig"_s }) + nameQuote
            + uR"(\s*+(?:[:=]\s*+(?:)"_s + quoted + u"|\\K"_s + plain + uR"()|%3[AaDd]\s*+(?:)"_s + quoted + u"|\\K"_s
            + encodedPlain + uR"())|)"_s + uR"(://[^\s/?#:@]*+:\K[^\s/?#]+(?=@[^\s/?#@]*+(?![^\s/?#]))|)"_s
            + uR"((?<!\S)(?:-u|--user)(?![A-Za-z0-9_.-])(?:=|\s++)["']?[^\s:"']*+:\K[^\s"']+)"_s;
        const QString sources[] = {
            uR"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----[\s\S]*?(?:-----END [^\n-]*-----|\z))"_s,
            uR"((?i:hooks\.slack\.com/(?:services|workflows|triggers)/|discord(?:app)?\.com/api/webhooks/)\K[A-Za-z0-9_/-]+)"_s,
            named,
            uR"((?<![\p{L}\p{N}_])(?:ya29\.[A-Za-z0-9_.-]{10,}|1//[A-Za-z0-9_-]{10,}|AIza[A-Za-z0-9_-]{30,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{20,}|npm_[A-Za-z0-9]{36,}|hf_[A-Za-z0-9]{30,}|xox[abeprs]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|A[KS]IA[A-Z0-9]{16,}|[sr]k_(?:live|test)_[A-Za-z0-9]{10,}|(?:sk|key|tok|pat)-[A-Za-z0-9_-]{12,}\b|(?i:bearer)\s+\S+))"_s,
            uR"((?<![\p{L}\p{N}_])(?:[0-9A-Fa-f]{40}|[0-9A-Fa-f]{32})(?![\p{L}\p{N}_]))"_s,
            uR"([A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}|(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]*\.eyJ[A-Za-z0-9_-]*(?:\.[A-Za-z0-9_-]*)?)"_s,
            uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"_s,
        };
        QList<QRegularExpression> list;
        for (const QString &pattern : sources) {
            list.append(QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption));
            if (!list.last().isValid())
                qFatal("%s at %lld: %s", qPrintable(list.last().errorString()),
                    static_cast<long long>(list.last().patternErrorOffset()), qPrintable(pattern));
        }
        return list;
    }();
    QString redacted = text;
    for (const QRegularExpression &pattern : passes)
        redacted.replace(pattern, u"[redacted]"_s);
    return redacted;
}

TEST(SupportBundleExporter, redactionFindsWhatTheExpressionsFindInRandomText)
{
    // Pieces of every shape and of the characters around their edges, joined at random.
    const QStringList pieces = { u"a"_s, u"Z"_s, u"7"_s, u"f"_s, u"_"_s, u"-"_s, u"."_s, u"@"_s, u" "_s, u"\t"_s,
        u"\u00a0"_s, u"\u00e9"_s, u"e\u0301"_s, u"\U0001D400"_s, u"\U0001F600"_s, u":"_s, u"/"_s, u"+"_s, u"%"_s,
        u"sk-"_s, u"key-"_s, u"tok"_s, u"pat-"_s, u"Bearer"_s, u"bEaRer"_s, u"ya29."_s, u"1//"_s, u"AIza"_s, u"ghp_"_s,
        u"xoxb-"_s, u"Authorization"_s, u"basic"_s, u"abcdefgh"_s, u"0123456789abcdef"_s, u"com"_s, u"x.y"_s, u"mail"_s,
        u"password"_s, u"Access_Token"_s, u"auth"_s, u"Cookie"_s, u"="_s, u"\""_s, u"'"_s, u"&"_s, u";"_s, u","_s,
        u"\n"_s, u"\r\n"_s, u"://"_s, u"user"_s, u"eyJ"_s, u"eyJhbGci"_s, u"AKIA"_s, u"ABCDEFGHIJKLMNOP"_s,
        u"sk_live_"_s, u"xapp-"_s, u"token"_s, u"-----BEGIN "_s, u"RSA "_s, u"PRIVATE KEY"_s, u" BLOCK"_s, u"-----"_s,
        u"-----END "_s, u"hooks.slack.com/services/"_s, u"Discord.com/api/webhooks/"_s, u"\\"_s, u"\\\""_s, u"%3D"_s,
        u"%3a"_s, u"%22"_s, u"%26"_s, u"%20"_s, u"sig"_s, u"DB_PASS"_s, u"MYSQL_PWD"_s, u"glpat-"_s, u"npm_"_s,
        u"hf_"_s, u" -u "_s, u"--user="_s, u"abcdefghij"_s, u"  "_s };
    QRandomGenerator random(20261230);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int count = int(random.bounded(1, 24));
        for (int i = 0; i < count; ++i)
            text += pieces.at(qsizetype(random.bounded(int(pieces.size()))));
        ASSERT_EQ(SupportBundle::redact(text).toStdString(), redactedByExpressions(text).toStdString())
            << QString(text).replace(u'\n', u"\\n"_s).replace(u'\r', u"\\r"_s).toStdString();
    }
}

TEST(SupportBundleExporter, longRunsOfTokenCharactersAreRedactedWhole)
{
    // Runs that made the expressions backtrack over every start: one token, one address.
    const QString run(40'000, u'a');
    EXPECT_EQ(SupportBundle::redact(run + u".bbbb.cccc"_s), u"[redacted]"_s);
    EXPECT_EQ(SupportBundle::redact(run + u"@"_s + run + u".io"_s), u"[redacted]"_s);
    EXPECT_EQ(SupportBundle::redact(u"sk-"_s + run + u"\u00e9"_s), u"sk-"_s + run + u"\u00e9"_s);
}

TEST(SupportBundleExporter, hostileTextIsLookedAtABoundedNumberOfTimesPerUnit)
{
    // Each input makes some shape start, or almost match, at nearly every unit; a scan that went
    // back over what it had read would look at these some 10^9 times. Their time on a megabyte is
    // bench_SupportBundleRedactionBench's.
    constexpr qsizetype length = 1 << 16;
    const auto filled = [](const QString &piece) -> QString { return piece.repeated(length / piece.size()); };
    const struct
    {
        const char *name;
        QString text;
    } cases[] = {
        { "one run before a short dotted tail", QString(length, u'a') + u".bb"_s },
        { "one local part without a domain", QString(length, u'a') + u"@example"_s },
        { "a key whose run ends inside a word", u"sk-"_s + QString(length, u'a') + u"\u00e9"_s },
        { "names without a separator", filled(u"token "_s) },
        { "separators of one name", filled(u"_-."_s) + u"token"_s },
        { "a quoted value never closed", u"password=\""_s + QString(length, u'a') },
        { "an address part of colons", u"://"_s + QString(length, u':') },
        { "address parts without a password", filled(u"://a@"_s) },
        { "a token header without its claims", u"eyJ"_s + QString(length, u'a') + u"."_s },
        { "a bearer word and white space", u"bearer"_s + QString(length, u' ') },
        { "a header without its credential", u"Authorization:"_s + QString(length, u' ') },
        { "many at signs", filled(u"a@"_s) },
        { "hex runs one digit long", filled(u"0123456789abcdef0123456789abcdef0 "_s) },
        { "prefixes without their bodies", filled(u"AKIA ghp_ xoxb- sk_live_ glpat- npm_ hf_ "_s) },
        { "key headers never closed", filled(u"-----BEGIN RSA PRIVATE KEY-----"_s) },
        { "key footers that never close", u"-----BEGIN PRIVATE KEY-----"_s + filled(u"-----END X"_s) },
        { "key labels without a key", filled(u"-----BEGIN "_s) + QString(length, u'A') },
        { "webhook hosts without paths", filled(u"hooks.slack.com/services/ discord.com/api/webhooks/ "_s) },
        { "escaped quotes of one name", u"password:"_s + filled(u"\\"_s) },
        { "encoded separators without values", filled(u"password%3D%26"_s) },
        { "lines of wrapped values", filled(u"password=abcdefghij\n"_s) },
        { "user options without passwords", filled(u" -u alice"_s) },
    };
    for (const auto &c : cases) {
        qsizetype looks = 0;
        SupportBundle::redact(c.text, looks);
        EXPECT_LE(looks, 40 * c.text.size()) << c.name << ": " << looks << " looks at " << c.text.size() << " units";
    }
}

TEST(SupportBundleExporter, buildKeepsTheLastTwentyErrorsRedactedThenCut)
{
    SupportBundle::Inputs inputs;
    inputs.appVersion = u"1.4.0"_s;
    inputs.build = u"unknown"_s;
    inputs.commit = u"unbaked"_s;
    inputs.permissions = { { u"microphone"_s, u"granted"_s }, { u"screenRecording"_s, u"denied"_s } };
    inputs.connectedApps = { u"Zed"_s, u"Alpha"_s };
    for (int i = 0; i < 25; ++i)
        inputs.recentErrors.append(u"error %1"_s.arg(i));
    SupportBundle bundle = SupportBundle::buildFrom(inputs);
    EXPECT_EQ(bundle.bundleFormat, 1);
    ASSERT_EQ(bundle.recentErrors.size(), 20);
    EXPECT_EQ(bundle.recentErrors.first(), u"error 5"_s);
    EXPECT_EQ(bundle.recentErrors.last(), u"error 24"_s);
    EXPECT_EQ(bundle.connectedApps, inputs.connectedApps) << "in the order given";
    EXPECT_EQ(bundle.permissions, inputs.permissions);
    EXPECT_EQ(bundle.commit, u"unbaked"_s);

    // The address sits past the cut: redacted first, so the kept part is the shortened text.
    const QString address = u"someone@example.com"_s;
    inputs.recentErrors = { address + u" "_s + QString(480, u'\u00e9') };
    bundle = SupportBundle::buildFrom(inputs);
    ASSERT_EQ(bundle.recentErrors.size(), 1);
    EXPECT_EQ(bundle.recentErrors.first(), u"[redacted] "_s + QString(300 - 11, u'\u00e9'));
    // An emoji of two UTF-16 units is one character.
    inputs.recentErrors = { QString(400, u'x').replace(0, 1, u"\U0001F600"_s) };
    EXPECT_EQ(text::characterCount(SupportBundle::buildFrom(inputs).recentErrors.first()), 300);
}

TEST(SupportBundleExporter, aWriteReplacesTheFileWholeAndAFailedOneLeavesItAsItWas)
{
    test::TempHome home;
    const QString path = QDir(home.path()).filePath(u"bundle.json"_s);
    SupportBundle first = sampleBundle();
    SupportBundleExporter::write(first, path);
    EXPECT_EQ(readAll(path), first.encoded());

    SupportBundle second = first;
    second.connectedApps = { u"Notes"_s };
    SupportBundleExporter::write(second, path);
    EXPECT_EQ(readAll(path), second.encoded());

    // A folder stands at the chosen name, or the chosen folder is gone: the system's reason.
    const QString folder = QDir(home.path()).filePath(u"taken"_s);
    ASSERT_TRUE(QDir().mkpath(folder + u"/inside"_s));
    for (const QString &target : { folder, QDir(home.path()).filePath(u"gone/bundle.json"_s) }) {
        SCOPED_TRACE(target.toStdString());
        try {
            SupportBundleExporter::write(first, target);
            ADD_FAILURE() << "the write should fail";
        } catch (const Error &error) {
            EXPECT_FALSE(error.userMessage().isEmpty());
        }
    }
    EXPECT_TRUE(QFileInfo(folder + u"/inside"_s).isDir());
    EXPECT_EQ(readAll(path), second.encoded());
}

} // namespace

} // namespace VELMORA_UNITY_ID
