#include "Transcription/TranscriptDeduplicator.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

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
        { u"Don't STOP—now!"_s, { u"dont"_s, u"stop"_s, u"now"_s } },
        { u"it’s 3 o'clock"_s, { u"its"_s, u"3"_s, u"oclock"_s } },
        { u"Привет, МИР"_s, { u"привет"_s, u"мир"_s } },
        { u"cafe\u0301 👍 ok"_s, { u"cafe\u0301"_s, u"ok"_s } }, // the combining accent stays in the word
        { u"...!?"_s, {} },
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
    const QStringList abcd = { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
    EXPECT_DOUBLE_EQ(D::similarity(abcd, { u"a"_s, u"b"_s, u"x"_s }), 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(D::similarity(abcd, {}), 0.0);
    EXPECT_TRUE(D::containsRun(abcd, { u"b"_s, u"c"_s }));
    EXPECT_FALSE(D::containsRun(abcd, { u"b"_s, u"d"_s }));
    EXPECT_FALSE(D::containsRun(abcd, {}));
    // 3 of 5 is 60 %: a clipped repeat either way round; 2 of 4 is not.
    const QStringList five = { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s };
    EXPECT_TRUE(D::isClippedRepeat(five, { u"b"_s, u"c"_s, u"d"_s }));
    EXPECT_TRUE(D::isClippedRepeat({ u"b"_s, u"c"_s, u"d"_s }, five));
    EXPECT_FALSE(D::isClippedRepeat(abcd, { u"a"_s, u"b"_s }));
    EXPECT_DOUBLE_EQ(D::characterSimilarity(u"abcd"_s, u"abxd"_s), 2.0 * 3 / 8);
    EXPECT_DOUBLE_EQ(D::characterSimilarity(u""_s, u"abc"_s), 0.0);
}

TEST(TranscriptDeduplicator, echoedMicProvisionalIsHiddenOnlyWhenTheMicHearsTheFarSide)
{
    const QList<ProvisionalLine> lines = {
        { TranscriptSource::system, u"we should ship the release on friday"_s },
        { TranscriptSource::mic, u"we should ship the release friday"_s },
    };
    EXPECT_EQ(D::withoutEchoedProvisionals(lines, false), lines);
    const auto filtered = D::withoutEchoedProvisionals(lines, true);
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_EQ(filtered[0].source, TranscriptSource::system);

    // Different words, or too short to judge: kept.
    const QList<ProvisionalLine> different = {
        { TranscriptSource::system, u"we should ship the release on friday"_s },
        { TranscriptSource::mic, u"I disagree because testing is not done"_s },
    };
    EXPECT_EQ(D::withoutEchoedProvisionals(different, true), different);
    const QList<ProvisionalLine> shortMic = {
        { TranscriptSource::system, u"we should ship the release on friday"_s },
        { TranscriptSource::mic, u"ship the release"_s },
    };
    EXPECT_EQ(D::withoutEchoedProvisionals(shortMic, true), shortMic);
}

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

TranscriptEntry line(TranscriptSource source, const QString &text, double secondsAfterStart)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, t0.addMSecs(qint64(secondsAfterStart * 1000)));
}

} // namespace

TEST(TranscriptDeduplicator, duplicateRulesFollowTracksTimesAndNumerals)
{
    using S = TranscriptSource;
    struct Case
    {
        const char *name;
        TranscriptEntry entry;
        QList<TranscriptEntry> recent;
        bool hearsFarSide;
        bool duplicate;
    };
    // Jaccard 0.6 (6 shared of 10): across tracks a duplicate within 6 s, not beyond.
    const QString a = u"alpha beta gamma delta epsilon zeta eta theta"_s;
    const QString b = u"alpha beta gamma delta epsilon zeta iota kappa"_s;
    const Case cases[] = {
        { "punctuation only has no words", line(S::mic, u"…!"_s, 10), {}, false, true },
        { "nothing recent", line(S::mic, u"hello there"_s, 10), {}, false, false },
        { "recent line without words is never matched", line(S::mic, u"hello there friend"_s, 10),
            { line(S::mic, u"?!"_s, 9) }, false, false },
        { "jaccard 0.6 across tracks 5 s apart", line(S::mic, a, 10), { line(S::system, b, 5) }, false, true },
        { "jaccard 0.6 across tracks 8 s apart", line(S::mic, a, 10), { line(S::system, b, 2) }, false, false },
        { "different numerals", line(S::mic, u"We shipped 3 builds"_s, 10),
            { line(S::system, u"We shipped 4 builds"_s, 8) }, false, false },
        { "boundary overlap under 60 % of the new line",
            line(S::system, u"one two three four five six seven eight"_s, 10),
            { line(S::mic, u"zero nine one two three four"_s, 0) }, false, false },
        { "boundary overlap across tracks", line(S::system, u"one two three four five six"_s, 10),
            { line(S::mic, u"zero nine eight one two three four five"_s, 0) }, false, true },
        { "boundary overlap of four words", line(S::system, u"past the deadline today we ship"_s, 10),
            { line(S::system, u"we are well past the deadline today"_s, 0) }, false, true },
        { "exact repeat", line(S::system, u"Ship it."_s, 20), { line(S::system, u"ship it"_s, 18) }, false, true },
        { "exactly window seconds older is examined", line(S::system, u"ship it now"_s, 14),
            { line(S::system, u"ship it now"_s, 0) }, false, true },
        { "older than the window ends the walk", line(S::system, u"ship it now"_s, 14.5),
            { line(S::system, u"ship it now"_s, 0) }, false, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(D::isDuplicate(c.entry, c.recent, 14, c.hearsFarSide), c.duplicate) << c.name;
}

TEST(TranscriptDeduplicator, crossScriptEchoNeedsTheMicToHearTheFarSide)
{
    // "Привет команда" transliterates to "privetkomanda": 13 characters; add a third word.
    const auto mic = line(TranscriptSource::mic, u"привет дорогая команда"_s, 10);
    const auto system = line(TranscriptSource::system, u"privet dorogaia komanda!"_s, 9);
    EXPECT_TRUE(D::isDuplicate(mic, { system }, 14, true));
    // Without the flag only the plain tests apply; the tokens differ entirely.
    EXPECT_FALSE(D::isDuplicate(line(TranscriptSource::mic, u"привет дорогая команда"_s, 10),
        { line(TranscriptSource::system, u"privet dorogaia komanda xyz"_s, 2) }, 14, true));
}

TEST(TranscriptDeduplicator, nearBoundaryIsSixSecondsInclusive)
{
    const QString mic = u"alpha beta gamma delta epsilon zeta eta theta"_s;
    const QString system = u"alpha beta gamma delta epsilon zeta iota kappa"_s;
    EXPECT_TRUE(D::isDuplicate(
        line(TranscriptSource::mic, mic, 16), { line(TranscriptSource::system, system, 10) }, 14, false));
    EXPECT_FALSE(D::isDuplicate(
        line(TranscriptSource::mic, mic, 16.01), { line(TranscriptSource::system, system, 10) }, 14, false));
}

TEST(TranscriptDeduplicator, noiseIsALoneFillerOrOnlyGlossaryWords)
{
    const QStringList glossary = { u"Acme Cloud"_s, u"Kafka"_s };
    EXPECT_TRUE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Um."_s, 0), {}));
    EXPECT_FALSE(D::isNoiseArtifact(line(TranscriptSource::mic, u"um, okay"_s, 0), {}));
    EXPECT_TRUE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Kafka cloud"_s, 0), glossary));
    EXPECT_FALSE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Kafka is down"_s, 0), glossary));
    EXPECT_TRUE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Ну"_s, 0), {}));
}

TEST(TranscriptDeduplicator, cumulativeEchoOpeningIsCut)
{
    const QList<TranscriptEntry> recent = {
        line(TranscriptSource::system, u"we need to finish the quarterly report"_s, 0),
        line(TranscriptSource::system, u"before the board meeting on thursday"_s, 5),
    };
    const QDateTime at = t0.addSecs(20);
    const QString echoThenNew = u"we need to finish the quarterly report before the, so what about the budget"_s;
    // The later "the" matches the far side's second "the", but four unmatched words lie before it.
    EXPECT_EQ(D::removingCumulativeCrossTrackEcho(echoThenNew, TranscriptSource::mic, recent, at, true),
        u"the, so what about the budget"_s);
    // Headphones, system text, or an echo starting at the fourth token: unchanged.
    EXPECT_EQ(D::removingCumulativeCrossTrackEcho(echoThenNew, TranscriptSource::mic, recent, at, false), echoThenNew);
    EXPECT_EQ(
        D::removingCumulativeCrossTrackEcho(echoThenNew, TranscriptSource::system, recent, at, true), echoThenNew);
    const QString lateEcho = u"okay right then we need to finish the quarterly report before the board"_s;
    EXPECT_EQ(D::removingCumulativeCrossTrackEcho(lateEcho, TranscriptSource::mic, recent, at, true), lateEcho);
    // All echo: nothing left.
    EXPECT_EQ(D::removingCumulativeCrossTrackEcho(u"we need to finish the quarterly report before the board."_s,
                  TranscriptSource::mic, recent, at, true),
        QString());
    // A single system line in the minute is not enough.
    EXPECT_EQ(D::removingCumulativeCrossTrackEcho(echoThenNew, TranscriptSource::mic, recent.mid(0, 1), at, true),
        echoThenNew);
}

TEST(TranscriptDeduplicator, micEchoOfASystemLineIsFound)
{
    const auto system = line(TranscriptSource::system, u"the migration finishes tonight at ten"_s, 10);
    const QList<TranscriptEntry> recent = {
        line(TranscriptSource::mic, u"unrelated words here"_s, 7),
        line(TranscriptSource::mic, u"the migration finishes tonight at ten"_s, 5),
    };
    EXPECT_EQ(D::preferredMicEchoIndex(system, recent, false), 1);
    const QList<TranscriptEntry> clipped = { line(TranscriptSource::mic, u"the migration finishes"_s, 8) };
    const auto longSystem
        = line(TranscriptSource::system, u"the migration finishes tonight unless the database is slow"_s, 10);
    EXPECT_FALSE(D::preferredMicEchoIndex(longSystem, clipped, false));
    EXPECT_EQ(D::preferredMicEchoIndex(longSystem, clipped, true), 0);
    // A system line without a word (the duplicate test drops it) takes no microphone line along.
    const QList<TranscriptEntry> mine = { line(TranscriptSource::mic, u"I think we are ready"_s, 8) };
    for (const QString &wordless : { u"…"_s, u""_s, u"?!"_s })
        EXPECT_FALSE(D::preferredMicEchoIndex(line(TranscriptSource::system, wordless, 10), mine, true))
            << wordless.toStdString();
}

TEST(TranscriptDeduplicator, aLineThatCarriesARecentLineOnSupersedesIt)
{
    using S = TranscriptSource;
    const auto longer = line(S::system, u"we ship the build on friday and then review"_s, 10);
    const QList<TranscriptEntry> recent = {
        line(S::system, u"we ship the build on friday"_s, 4),
        line(S::mic, u"okay sounds good"_s, 8),
    };
    // The duplicate test alone would drop the longer line and its new words.
    EXPECT_TRUE(D::isDuplicate(longer, recent, 14, false));
    EXPECT_EQ(D::supersededIndex(longer, recent, 14), 0);
    // Not across tracks, not a shorter new line, not beyond the window, not under 60 %.
    EXPECT_FALSE(D::supersededIndex(line(S::mic, longer.text(), 10), recent, 14));
    EXPECT_FALSE(D::supersededIndex(line(S::system, u"we ship the build"_s, 10), recent, 14));
    EXPECT_FALSE(D::supersededIndex(line(S::system, longer.text(), 30), recent, 14));
    EXPECT_FALSE(D::supersededIndex(
        line(S::system, u"we ship the build on friday and then review it all again"_s, 10), recent, 14));
}

} // namespace VELMORA_UNITY_ID
