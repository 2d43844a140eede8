/*
 * Checks the logging categories, their default levels, and the digest that replaces private values
 * in log lines. One table of accessors, names and labels feeds the first three tests, which
 * compare names, query levels, and write lines into a CapturedLog to search its text. The last
 * test looks at the digest by itself, for its form, its stability and its distinctness.
 */
#include "Config/Log.h"

#include "support/CapturedLog.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::CapturedLog;

// The accessor is kept as a function pointer, not as its result, so a test can call it repeatedly
// and can hand it to qCWarning and qCInfo, which call it themselves. The member text serves
// failure messages.
struct CategoryCase
{
    const char *member;
    const QLoggingCategory &(*category)();
    const char *name;
};

// Accessor and category name can differ: transcribe logs as "transcription" and notify as
// "notifications". Logging rules match on the category name.
const CategoryCase categories[] = {
    { "general", &Log::general, "ai.kestrom.velmora.general" },
    { "audio", &Log::audio, "ai.kestrom.velmora.audio" },
    { "transcribe", &Log::transcribe, "ai.kestrom.velmora.transcription" },
    { "network", &Log::network, "ai.kestrom.velmora.network" },
    { "keychain", &Log::keychain, "ai.kestrom.velmora.keychain" },
    { "notify", &Log::notify, "ai.kestrom.velmora.notifications" },
};

} // namespace

TEST(Log, namesSixCategoriesUnderTheOneSubsystem)
{
    EXPECT_EQ(Log::subsystem(), u"ai.kestrom.velmora"_s);
    QStringList names;
    for (const CategoryCase &c : categories) {
        const QLoggingCategory &category = c.category();
        EXPECT_STREQ(category.categoryName(), c.name) << c.member;
        // The dot is part of the check, so a name that merely begins with the same letters as the
        // subsystem does not pass.
        EXPECT_TRUE(QString::fromUtf8(category.categoryName()).startsWith(Log::subsystem() + u'.')) << c.member;
        // Created once: every use is the same logger.
        EXPECT_EQ(&category, &c.category()) << c.member;
        names.append(QString::fromUtf8(category.categoryName()));
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 6);
}

TEST(Log, keepsDebugLinesOutByDefaultAndWritesInfoAndAbove)
{
    for (const CategoryCase &c : categories) {
        const QLoggingCategory &category = c.category();
        // The levels come from the category's defaults together with any Qt logging rules in
        // force, so a rule set in the environment can change this result.
        EXPECT_FALSE(category.isDebugEnabled()) << c.member;
        EXPECT_TRUE(category.isInfoEnabled()) << c.member;
        EXPECT_TRUE(category.isWarningEnabled()) << c.member;
        EXPECT_TRUE(category.isCriticalEnabled()) << c.member;
    }
}

TEST(Log, privateValuesNeverReachTheLogInTheClear)
{
    const QString token = u"eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXNlc3Npb24.Zm9vYmFy"_s;
    const QString bearer = u"Bearer "_s + token;
    const QString email = u"jürgen.ølsen+calls@example.com"_s;

    CapturedLog log;
    CapturedLog::clear();
    for (const CategoryCase &c : categories) {
        // Both ways of logging are covered, the stream here and the printf form below, because
        // each turns the digest into text by its own path.
        qCWarning(c.category).noquote().nospace()
            << "event=sign_in_failed status=401 authorization=" << Log::privateValue(bearer)
            << " email=" << Log::privateValue(email);
        qCInfo(c.category, "event=session_refreshed token=%s account=%s", qUtf8Printable(Log::privateValue(token)),
            qUtf8Printable(Log::privateValue(email)));
    }
    const QString written = log.text();

    // Six categories with two lines each make 12.
    ASSERT_EQ(log.count(), 12) << written.toStdString();
    for (const CategoryCase &c : categories)
        EXPECT_TRUE(written.contains(QString::fromUtf8(c.name) + u": event=sign_in_failed"_s)) << c.member;
    EXPECT_FALSE(written.contains(token));
    // Searching for the middle segment alone also catches a token that was shortened or split.
    EXPECT_FALSE(written.contains(u"c2VjcmV0LXNlc3Npb24"_s)); // no piece of the token either
    EXPECT_FALSE(written.contains(email));
    EXPECT_FALSE(written.contains(u"example.com"_s));
    EXPECT_FALSE(written.contains(u"jürgen"_s));
    // The bearer text and the bare token are hashed as different strings, so each digest appears
    // once per category, 6 times. The email is in both lines, giving 12.
    EXPECT_EQ(written.count(Log::privateValue(bearer)), 6);
    EXPECT_EQ(written.count(Log::privateValue(token)), 6);
    EXPECT_EQ(written.count(Log::privateValue(email)), 12);
}

TEST(Log, privateValueIsAShortStableDigestThatTellsValuesApart)
{
    const QRegularExpression form(u"^<private:[0-9a-f]{12}>$"_s);
    // The empty string gets a digest like any other value. The last two entries look the same on
    // screen but differ in code points, U+0065 U+0301 against U+00E9.
    const QStringList values = { u""_s, u"a"_s, u"b"_s, u"Ключ 🔑"_s, u"e\u0301"_s, u"\u00e9"_s };
    QStringList forms;
    for (const QString &value : values) {
        const QString hashed = Log::privateValue(value);
        EXPECT_TRUE(form.match(hashed).hasMatch()) << hashed.toStdString();
        EXPECT_EQ(Log::privateValue(value), hashed); // lines of one run correlate
        // The text and byte overloads must agree, so a value logged as a QString in one place and
        // as UTF-8 in another can still be matched.
        EXPECT_EQ(Log::privateValue(value.toUtf8()), hashed);
        forms.append(hashed);
    }
    forms.removeDuplicates();
    EXPECT_EQ(forms.size(), values.size()); // composed and decomposed é are different values
}

} // namespace VELMORA_UNITY_ID
