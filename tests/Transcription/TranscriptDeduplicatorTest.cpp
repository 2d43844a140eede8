#include "Transcription/TranscriptDeduplicator.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;
namespace D = TranscriptDeduplicator;

TEST(TranscriptDeduplicator, tokensAreLowerCasedWordsOfAnyScript)
{
    struct Case
    {
        QString text;
        QStringList tokens;
    };
    const Case cases[] = {
        {u"Don't STOP—now!"_s, {u"dont"_s, u"stop"_s, u"now"_s}},
        {u"it’s 3 o'clock"_s, {u"its"_s, u"3"_s, u"oclock"_s}},
        {u"Привет, МИР"_s, {u"привет"_s, u"мир"_s}},
        {u"cafe\u0301 👍 ok"_s, {u"cafe\u0301"_s, u"ok"_s}}, // the combining accent stays in the word
        {u"...!?"_s, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(D::tokens(c.text), c.tokens) << c.text.toStdString();
}

TEST(TranscriptDeduplicator, normalizedCharactersTransliterateAndStopAtFourHundred)
{
    EXPECT_EQ(D::normalizedCharacters(u"Щука, ёж и Café 42"_s), u"shchukaezhicaf42"_s);
    EXPECT_EQ(D::normalizedCharacters(u"Объём"_s), u"obem"_s);
    EXPECT_EQ(D::normalizedCharacters(QString(500, u'a')).size(), 400);
    // A transliteration that crosses the cap is appended whole.
    EXPECT_EQ(D::normalizedCharacters(QString(399, u'a') + u"щщ"_s).size(), 403);
}

TEST(TranscriptDeduplicator, tokenAndCharacterMeasures)
{
    const QStringList abcd = {u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    EXPECT_DOUBLE_EQ(D::similarity(abcd, {u"a"_s, u"b"_s, u"x"_s}), 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(D::similarity(abcd, {}), 0.0);
    EXPECT_TRUE(D::containsRun(abcd, {u"b"_s, u"c"_s}));
    EXPECT_FALSE(D::containsRun(abcd, {u"b"_s, u"d"_s}));
    EXPECT_FALSE(D::containsRun(abcd, {}));
    // 3 of 5 is 60 %: a clipped repeat either way round; 2 of 4 is not.
    const QStringList five = {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    EXPECT_TRUE(D::isClippedRepeat(five, {u"b"_s, u"c"_s, u"d"_s}));
    EXPECT_TRUE(D::isClippedRepeat({u"b"_s, u"c"_s, u"d"_s}, five));
    EXPECT_FALSE(D::isClippedRepeat(abcd, {u"a"_s, u"b"_s}));
    EXPECT_DOUBLE_EQ(D::characterSimilarity(u"abcd"_s, u"abxd"_s), 2.0 * 3 / 8);
    EXPECT_DOUBLE_EQ(D::characterSimilarity(u""_s, u"abc"_s), 0.0);
}

TEST(TranscriptDeduplicator, echoedMicProvisionalIsHiddenOnlyWhenTheMicHearsTheFarSide)
{
    const QList<ProvisionalLine> lines = {
        {TranscriptSource::system, u"we should ship the release on friday"_s},
        {TranscriptSource::mic, u"we should ship the release friday"_s},
    };
    EXPECT_EQ(D::withoutEchoedProvisionals(lines, false), lines);
    const auto filtered = D::withoutEchoedProvisionals(lines, true);
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_EQ(filtered[0].source, TranscriptSource::system);

    // Different words, or too short to judge: kept.
    const QList<ProvisionalLine> different = {
        {TranscriptSource::system, u"we should ship the release on friday"_s},
        {TranscriptSource::mic, u"I disagree because testing is not done"_s},
    };
    EXPECT_EQ(D::withoutEchoedProvisionals(different, true), different);
    const QList<ProvisionalLine> shortMic = {
        {TranscriptSource::system, u"we should ship the release on friday"_s},
        {TranscriptSource::mic, u"ship the release"_s},
    };
    EXPECT_EQ(D::withoutEchoedProvisionals(shortMic, true), shortMic);
}
