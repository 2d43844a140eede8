/*
 * Checks how transcript lines are compared, so that repeats within a track and loudspeaker echo in
 * the microphone track are removed without losing the user's own words. The first tests fix the
 * building blocks, tokens and similarity measures; the later ones pass whole lines with times
 * through the duplicate, echo-cutting and superseding rules. Many tests walk a table of cases, and
 * a failure prints the row's name or text. Timed lines are built by `line` as offsets from one
 * base instant, and no test leaves state behind for another.
 */
#include "Transcription/TranscriptDeduplicator.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace D = TranscriptDeduplicator;

// Blanks and punctuation separate words, but an apostrophe, straight or curly, is dropped inside
// one: `Don't` becomes the single token `dont` and `it’s` becomes `its`. The dash in `STOP—now`
// does separate. An emoji yields no token, and text without a letter or digit gives an empty list,
// which the rules for whole lines have to cope with.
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

// Letters are lower-cased and joined without blanks or punctuation, which lets Cyrillic text be
// compared with a Latin spelling of it. `Щука` gives `shchuka`. The `é` of `Café` vanishes instead
// of turning into `e`, and so does the hard sign in `Объём`.
TEST(TranscriptDeduplicator, normalizedCharactersTransliterateAndStopAtFourHundred)
{
    EXPECT_EQ(D::normalizedCharacters(u"Щука, ёж и Café 42"_s), u"shchukaezhicaf42"_s);
    EXPECT_EQ(D::normalizedCharacters(u"Объём"_s), u"obem"_s);
    // The cap is checked before a letter is added, not after: 399 times `a` leaves room, the first
    // `щ` adds its four letters to make 403, and the second finds the cap reached. Code that uses
    // the result must not count on 400 as a hard limit.
    EXPECT_EQ(D::normalizedCharacters(QString(500, u'a')).size(), 400);
    // A transliteration that crosses the cap is appended whole.
    EXPECT_EQ(D::normalizedCharacters(QString(399, u'a') + u"щщ"_s).size(), 403);
}

TEST(TranscriptDeduplicator, tokenAndCharacterMeasures)
{
    const QStringList abcd = { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
    // Shared words over the distinct words of both lists: `a` and `b` are shared, and `a b c d x`
    // are five, hence 2/5. An empty side scores 0.
    EXPECT_DOUBLE_EQ(D::similarity(abcd, { u"a"_s, u"b"_s, u"x"_s }), 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(D::similarity(abcd, {}), 0.0);
    // A run has to be contiguous: `b` and `d` are both there and in order, but `c` lies between
    // them. The empty run is contained in nothing; otherwise a line without words would match each
    // line it is compared with.
    EXPECT_TRUE(D::containsRun(abcd, { u"b"_s, u"c"_s }));
    EXPECT_FALSE(D::containsRun(abcd, { u"b"_s, u"d"_s }));
    EXPECT_FALSE(D::containsRun(abcd, {}));
    // 3 of 5 is 60 %: a clipped repeat either way round; 2 of 4 is not.
    const QStringList five = { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s };
    EXPECT_TRUE(D::isClippedRepeat(five, { u"b"_s, u"c"_s, u"d"_s }));
    EXPECT_TRUE(D::isClippedRepeat({ u"b"_s, u"c"_s, u"d"_s }, five));
    EXPECT_FALSE(D::isClippedRepeat(abcd, { u"a"_s, u"b"_s }));
    // Twice the matching characters over the sum of both lengths: `a`, `b` and `d` match, so 2 × 3
    // / 8 = 0.75. An empty string scores 0, so text that normalizes to nothing resembles nothing.
    EXPECT_DOUBLE_EQ(D::characterSimilarity(u"abcd"_s, u"abxd"_s), 2.0 * 3 / 8);
    EXPECT_DOUBLE_EQ(D::characterSimilarity(u""_s, u"abc"_s), 0.0);
}

// The flag says whether the microphone can pick up the loudspeakers. Unset, the list comes back
// unchanged even when both tracks carry nearly the same words. Set, the microphone's line goes and
// the system line stays, because the system track is where the sound came from. The echo need not
// be exact: the microphone's line lacks `on` and still counts as one.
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
    // The user's negated repeat is no echo.
    const QList<ProvisionalLine> negated = {
        { TranscriptSource::system, u"we should ship the release on friday"_s },
        { TranscriptSource::mic, u"we shouldn't ship the release on friday"_s },
    };
    // Word overlap alone would rate this pair high: `shouldnt` and `should` differ, the other six
    // words agree, and 6 of 8 distinct words is 0.75. The negation has to outweigh the measure, or
    // the user's contradiction would disappear from view.
    EXPECT_EQ(D::withoutEchoedProvisionals(negated, true), negated);
}

namespace {

// A fixed instant in UTC, so the results depend neither on the clock nor on the time zone of the
// machine. Only offsets from it matter.
const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Builds a line with a fresh id and no end time. Rules that need an end fall back on the line
// length passed to them, 6 s in these tests, so a line at 9 s counts as running until 15 s.
// Offsets may be fractional or negative and are cut to whole milliseconds.
TranscriptEntry line(TranscriptSource source, const QString &text, double secondsAfterStart)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, t0.addMSecs(qint64(secondsAfterStart * 1000)));
}

} // namespace

// Each row is judged with a window of 14 s and an assumed line length of 6 s. Across the tracks
// the rows treat a microphone line as a repeat when the loudspeakers are heard and it has no words
// of its own; a system line is kept even if the microphone had most of its words before. Within
// one track an exact repeat, or an opening that repeats the end of a recent line, is enough.
TEST(TranscriptDeduplicator, duplicateRulesFollowTracksTimesAndNumerals)
{
    using S = TranscriptSource;
    struct Case
    {
        const char *name;
        TranscriptEntry entry;
        QList<TranscriptEntry> recent;
        // True stands for loudspeakers, false for headphones. It bears only on comparisons across
        // tracks: the rows that compare two system lines find their repeats with it unset.
        bool hearsFarSide;
        bool duplicate;
    };
    // Six of eight words shared, in order: across tracks the two words of its own keep the line.
    const QString a = u"alpha beta gamma delta epsilon zeta eta theta"_s;
    const QString b = u"alpha beta gamma delta epsilon zeta iota kappa"_s;
    // All six words stand in `b` as one run, so this line has nothing of its own, while `a` adds
    // `eta theta` to the same six.
    const QString said = u"alpha beta gamma delta epsilon zeta"_s;
    // The boundary rows compare the end of a recent line with the start of the new one. `past the
    // deadline today` is four of the new line's six words, 67 %, while `one two three four` is
    // four of eight, only 50 %. In the numeral row three of four words agree, but 3 and 4 builds
    // are different statements, so the line stays. The window includes its limit: an age of 14 s
    // is still examined, 14.5 s is not.
    const Case cases[] = {
        { "punctuation only has no words", line(S::mic, u"…!"_s, 10), {}, false, true },
        { "nothing recent", line(S::mic, u"hello there"_s, 10), {}, false, false },
        { "recent line without words is never matched", line(S::mic, u"hello there friend"_s, 10),
            { line(S::mic, u"?!"_s, 9) }, false, false },
        { "across tracks with words of its own", line(S::mic, a, 10), { line(S::system, b, 5) }, true, false },
        { "all of it the far side's, speakers", line(S::mic, said, 10), { line(S::system, b, 5) }, true, true },
        { "all of it the far side's, headphones", line(S::mic, said, 10), { line(S::system, b, 5) }, false, false },
        { "the same word on both tracks, headphones", line(S::mic, u"yes"_s, 10), { line(S::system, u"yes"_s, 9) },
            false, false },
        { "different numerals", line(S::mic, u"We shipped 3 builds"_s, 10),
            { line(S::system, u"We shipped 4 builds"_s, 8) }, true, false },
        { "boundary overlap under 60 % of the new line",
            line(S::system, u"one two three four five six seven eight"_s, 10),
            { line(S::mic, u"zero nine one two three four"_s, 0) }, false, false },
        { "the system track never repeats the microphone", line(S::system, u"one two three four five six"_s, 10),
            { line(S::mic, u"zero nine eight one two three four five"_s, 8) }, true, false },
        { "boundary overlap of four words", line(S::system, u"past the deadline today we ship"_s, 10),
            { line(S::system, u"we are well past the deadline today"_s, 0) }, false, true },
        { "exact repeat", line(S::system, u"Ship it."_s, 20), { line(S::system, u"ship it"_s, 18) }, false, true },
        { "exactly window seconds older is examined", line(S::system, u"ship it now"_s, 14),
            { line(S::system, u"ship it now"_s, 0) }, false, true },
        { "older than the window ends the walk", line(S::system, u"ship it now"_s, 14.5),
            { line(S::system, u"ship it now"_s, 0) }, false, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(D::isDuplicate(c.entry, c.recent, 14, c.hearsFarSide, 6), c.duplicate) << c.name;
}

// One line is Cyrillic and the other Latin, so they share no token and the match has to come from
// the transliterated characters. In the last check the system line starts at 1 s: without an end
// it counts until 7 s, the loudspeakers may carry it until 9.5 s, and the microphone line starts
// at 10 s. It is therefore no echo, although its age of 9 s is well inside the 14 s window.
TEST(TranscriptDeduplicator, crossScriptEchoNeedsTheMicToHearTheFarSide)
{
    const auto mic = line(TranscriptSource::mic, u"привет дорогая команда"_s, 10);
    const auto system = line(TranscriptSource::system, u"privet dorogaia komanda!"_s, 9);
    EXPECT_TRUE(D::isDuplicate(mic, { system }, 14, true, 6));
    EXPECT_FALSE(D::isDuplicate(mic, { system }, 14, false, 6));
    // Heard too long ago to be what the loudspeakers still played.
    EXPECT_FALSE(
        D::isDuplicate(mic, { line(TranscriptSource::system, u"privet dorogaia komanda!"_s, 1) }, 14, true, 6));
}

TEST(TranscriptDeduplicator, theEchoWindowIsTheLoudspeakersLatencyAfterTheFarSideLine)
{
    // The far side's line ran from 0 to 3 s; the microphone can carry it until 3 + 2 + 0.5 s, and
    // not before 0 − 0.5 s.
    TranscriptEntry system(QUuid::createUuid(), TranscriptSource::system, u"the budget is fine for next quarter"_s, t0,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, t0.addSecs(3));
    // The words equal the far side's, so only the times can decide. Both ends are given, which
    // keeps the assumed line length of 6 s out of the result.
    const auto mic = [](double from, double to) {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"the budget is fine for next quarter"_s,
            t0.addMSecs(qint64(from * 1000)), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            t0.addMSecs(qint64(to * 1000)));
    };
    struct Case
    {
        double from, to;
        bool echo;
    };
    // The rows sit on either side of each limit, and the limits themselves count: 5.5 s is the
    // latest start that can hold an echo, −0.5 s the earliest end. One tenth of a second further
    // out the answer turns.
    const Case cases[]
        = { { 5.5, 8, true }, { 5.6, 8, false }, { -3, -0.5, true }, { -3, -0.6, false }, { 1, 2, true } };
    for (const Case &c : cases) {
        EXPECT_EQ(D::canHoldEchoOf(mic(c.from, c.to), system, 6), c.echo) << c.from << "…" << c.to;
        // The duplicate rule has to agree with the window test. If it went by the words alone, the
        // user's own later repetition of the sentence would be dropped as an echo.
        EXPECT_EQ(D::isDuplicate(mic(c.from, c.to), { system }, 14, true, 6), c.echo) << c.from << "…" << c.to;
    }
    // A line without an end lasts the given line length.
    EXPECT_TRUE(
        D::canHoldEchoOf(line(TranscriptSource::mic, u"x"_s, 8.5), line(TranscriptSource::system, u"y"_s, 0), 6));
    // `y` is taken to run from 0 to 6 s, and 2.5 s more make 8.5 s the last possible start, so 8.6
    // s is too late. The texts differ on purpose: this test reads only times, not words.
    EXPECT_FALSE(
        D::canHoldEchoOf(line(TranscriptSource::mic, u"x"_s, 8.6), line(TranscriptSource::system, u"y"_s, 0), 6));
}

// A filler is noise only when it is the whole line, so `um, okay` stays. Glossary terms are taken
// apart into words: `Kafka cloud` draws on two different entries and is noise, whereas `is down`
// turns the same name into a statement. Case and punctuation do not matter, as `Um.` and the
// capitalised `Ну` show.
TEST(TranscriptDeduplicator, noiseIsALoneFillerOrOnlyGlossaryWords)
{
    const QStringList glossary = { u"Acme Cloud"_s, u"Kafka"_s };
    EXPECT_TRUE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Um."_s, 0), {}));
    EXPECT_FALSE(D::isNoiseArtifact(line(TranscriptSource::mic, u"um, okay"_s, 0), {}));
    EXPECT_TRUE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Kafka cloud"_s, 0), glossary));
    EXPECT_FALSE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Kafka is down"_s, 0), glossary));
    EXPECT_TRUE(D::isNoiseArtifact(line(TranscriptSource::mic, u"Ну"_s, 0), {}));
}

// The far side's recent lines act as one stream of words. In the first row the seven words of the
// first line and `before the` from the second are cut together, although two words on their own
// are too few for a run. With the first line alone, checked further down, `before the` stays in
// the text.
TEST(TranscriptDeduplicator, echoedRunsAreCutAndTheUsersWordsAroundThemKept)
{
    const QList<TranscriptEntry> recent = {
        line(TranscriptSource::system, u"we need to finish the quarterly report"_s, 0),
        line(TranscriptSource::system, u"before the board meeting on thursday"_s, 3),
    };
    const QDateTime from = t0.addSecs(4), to = t0.addSecs(10);
    // An empty `lines` stands for `recent`, so this helper cannot express a call without far-side
    // lines. The chunk's times stay at 4 s and 10 s throughout, and the 6 at the end is the
    // assumed length of the far-side lines, which have no end of their own.
    const auto cut = [&](const QString &text, TranscriptSource source = TranscriptSource::mic, bool hears = true,
                         const QList<TranscriptEntry> &lines = {}) {
        return D::removingCumulativeCrossTrackEcho(text, source, lines.isEmpty() ? recent : lines, from, to, hears, 6);
    };
    struct Case
    {
        const char *name;
        QString text;
        QString kept;
    };
    // `fish` for `finish` is bridged as misheard, because the words on both sides of it follow on
    // in the far side's line. `5` in the place of `meeting` is not bridged: that leaves runs of
    // three and two words, both under four, and nothing is cut. Words kept on either side of a cut
    // are joined by one blank. The first row has to stay first, as its text is used again through
    // `cases[0]`.
    const Case cases[] = {
        { "echo across two lines, then new words",
            u"we need to finish the quarterly report before the, so what about the budget"_s,
            u"so what about the budget"_s },
        { "new words, then the echo", u"okay right then we need to finish the quarterly report before the board"_s,
            u"okay right then"_s },
        { "the echo between two words of the user's", u"yes the board meeting on thursday works"_s, u"yes works"_s },
        { "one misheard word inside the echo", u"we need to fish the quarterly report"_s, QString() },
        { "all echo", u"we need to finish the quarterly report before the board."_s, QString() },
        { "one word of a far-side line next to the echo of the next", u"report before the board meeting on thursday"_s,
            u"report"_s },
        { "three words in a row are not enough", u"I need to finish my slides first"_s,
            u"I need to finish my slides first"_s },
        { "a different number breaks the run", u"before the board 5 on thursday"_s,
            u"before the board 5 on thursday"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(cut(c.text), c.kept) << c.name;
    const QString echoThenNew = cases[0].text;
    // Headphones or system text: unchanged.
    EXPECT_EQ(cut(echoThenNew, TranscriptSource::mic, false), echoThenNew);
    EXPECT_EQ(cut(echoThenNew, TranscriptSource::system), echoThenNew);
    // One far-side line is enough; one heard before the loudspeakers could still play it is not.
    EXPECT_EQ(
        cut(echoThenNew, TranscriptSource::mic, true, recent.mid(0, 1)), u"before the, so what about the budget"_s);
    // The line at −5 s counts until 1 s, and with 2.5 s of latency until 3.5 s, half a second
    // before the chunk begins at 4 s. The same words that were cut above are now the user's.
    EXPECT_EQ(cut(echoThenNew, TranscriptSource::mic, true,
                  { line(TranscriptSource::system, u"we need to finish the quarterly report"_s, -5) }),
        echoThenNew);
}

// A run may bridge a word that sounds like the far side's, but not a different one. In `you think
// that we can` the word `that` stands where the far side said `and`, which leaves two runs of two
// words; `thing` for `think` is near enough, and the whole line goes. A negation is stronger
// still: it protects the entire line, however long the matching run is.
TEST(TranscriptDeduplicator, aWordTheFarSideNeverSaidEndsAnEchoedRun)
{
    const QString farSide = u"so let me know what you think and we can take it from there"_s;
    struct Case
    {
        const char *name;
        QString text;
        QString kept;
        QString said; // the far side's line, when not `farSide`
    };
    // The rows cover negations that are a word of their own, such as `nicht`, and ones fused to
    // the verb, such as `nemůžeme`. The Portuguese row writes its tilde as a separate mark. Tokens
    // keep such marks, so the word is not the same string as the precomposed `não`, yet it must be
    // recognised all the same.
    const Case cases[] = {
        { "one foreign word", u"do you think that we can finish by friday"_s,
            u"do you think that we can finish by friday"_s, {} },
        { "two foreign words", u"I think that we can do it if you send me the plan by the end of the week"_s,
            u"I think that we can do it if you send me the plan by the end of the week"_s, {} },
        { "three foreign words", u"what I think that we can do it by friday"_s,
            u"what I think that we can do it by friday"_s, {} },
        // Four of the far side's words in a row are an echo; the user's words on either side stay.
        { "the far side's words in a row", u"sure, you think and we can, do it"_s, u"sure do it"_s, {} },
        { "a word that sounds like the far side's", u"know what you thing and we can"_s, QString(), {} },
        // A negation the far side did not say makes the line the user's answer to the far side's
        // words: it keeps all of them, in every language the engines transcribe.
        { "shouldn't for should", u"we shouldn't ship it to the customers now"_s,
            u"we shouldn't ship it to the customers now"_s, u"we should ship it to the customers now"_s },
        { "can't for can, after the user's no", u"no we can't sign the contract on friday"_s,
            u"no we can't sign the contract on friday"_s, u"we can sign the contract on friday"_s },
        { "never for ever", u"we have never shipped on a friday before"_s,
            u"we have never shipped on a friday before"_s, u"we have ever shipped on a friday before"_s },
        { "no for now", u"there’s no time to test the new build"_s, u"there’s no time to test the new build"_s,
            u"there's now time to test the new build"_s },
        { "won't for will", u"it won't work on the new servers tonight"_s,
            u"it won't work on the new servers tonight"_s, u"it will work on the new servers tonight"_s },
        { "not put in", u"we should not ship the release on friday"_s, u"we should not ship the release on friday"_s,
            u"we should ship the release on friday"_s },
        { "German kein for ein", u"wir haben kein Budget für das neue Projekt"_s,
            u"wir haben kein Budget für das neue Projekt"_s, u"wir haben ein Budget für das neue Projekt"_s },
        { "German nicht put in", u"wir können den Vertrag am Freitag nicht unterschreiben"_s,
            u"wir können den Vertrag am Freitag nicht unterschreiben"_s,
            u"wir können den Vertrag am Freitag unterschreiben"_s },
        { "French ne pas", u"nous ne pouvons pas signer le contrat vendredi"_s,
            u"nous ne pouvons pas signer le contrat vendredi"_s, u"nous pouvons signer le contrat vendredi"_s },
        { "Spanish no", u"no podemos firmar el contrato el viernes"_s, u"no podemos firmar el contrato el viernes"_s,
            u"podemos firmar el contrato el viernes"_s },
        { "Italian non", u"non possiamo firmare il contratto venerdì"_s, u"non possiamo firmare il contratto venerdì"_s,
            u"possiamo firmare il contratto venerdì"_s },
        { "Portuguese não, its tilde a combining mark", u"na\u0303o podemos assinar o contrato na sexta"_s,
            u"na\u0303o podemos assinar o contrato na sexta"_s, u"podemos assinar o contrato na sexta"_s },
        { "Dutch geen for een", u"we hebben geen budget voor het nieuwe project"_s,
            u"we hebben geen budget voor het nieuwe project"_s, u"we hebben een budget voor het nieuwe project"_s },
        { "Polish nie", u"nie możemy podpisać umowy w piątek"_s, u"nie możemy podpisać umowy w piątek"_s,
            u"możemy podpisać umowy w piątek"_s },
        { "Russian не", u"мы не можем подписать договор в пятницу"_s, u"мы не можем подписать договор в пятницу"_s,
            u"мы можем подписать договор в пятницу"_s },
        { "Czech ne written onto the verb", u"my nemůžeme podepsat smlouvu v pátek"_s,
            u"my nemůžeme podepsat smlouvu v pátek"_s, u"my můžeme podepsat smlouvu v pátek"_s },
        { "Swedish inte", u"vi kan inte skriva under avtalet på fredag"_s,
            u"vi kan inte skriva under avtalet på fredag"_s, u"vi kan skriva under avtalet på fredag"_s },
        { "isn't in a short line", u"this isn't the right time"_s, u"this isn't the right time"_s,
            u"this is the right time to launch it"_s },
        { "couldn't in a short line", u"we couldn't finish the report"_s, u"we couldn't finish the report"_s,
            u"we could finish the report by friday"_s },
        { "a negation the far side said is echoed with it", u"we can't sign the contract"_s, QString(),
            u"we can't sign the contract on friday"_s },
    };
    for (const Case &c : cases) {
        const QString said = c.said.isEmpty() ? farSide : c.said;
        // The cut of a chunk's text, and what a later far-side line leaves of a microphone line.
        if (D::tokens(c.text).size() >= D::minimumEchoRun)
            EXPECT_EQ(D::withoutEchoedRuns(c.text, D::tokens(said)), c.kept) << c.name;
        // The starts of 10 s and 9 s keep each pair well inside the echo window, so the result
        // depends on the words alone.
        EXPECT_EQ(
            D::micTextWithoutEchoOf(line(TranscriptSource::mic, c.text, 10), line(TranscriptSource::system, said, 9)),
            c.kept)
            << c.name;
    }
}

// One word can deny in one language and be harmless in another: `nu` is a negation in Romanian and
// means now in Dutch. Both mistakes cost something. A negation seen where there is none keeps a
// whole echo in the transcript, and one that is missed cuts away the user's answer.
TEST(TranscriptDeduplicator, negationsAreTheCallLanguagesAndKeepALineOnlyBeforeTheFarSidesWords)
{
    struct Case
    {
        const char *name;
        QString language; // the call's; each case that says "either" holds unpinned too
        // False marks rows whose negation is ambiguous without the call's language, such as `nu`,
        // `pas` or `nekad`; these are checked in their own language only.
        bool eitherWay;
        QString text;
        QString said;
        QString kept;
    };
    // `несколько` is `не` plus `сколько`, which the far side says, just as `невозможно` is `не`
    // plus `возможно`. Only the latter is a negation, so taking off the prefix and finding the
    // rest among the far side's words does not settle it. `nekad` and `kad` set the same trap. The
    // Dutch `nu` row has to stay first, because its `said` is read again after the loop.
    const Case cases[] = {
        // Everyday words of the call's language that are negations in another: the echo goes.
        { "Dutch nu, now", u"nl"_s, true, u"ja nu, we moeten het contract vandaag naar het juridische team sturen"_s,
            u"we moeten het contract vandaag naar het juridische team sturen"_s, u"ja nu"_s },
        { "Swedish nu, now", u"sv"_s, true, u"okej nu, vi måste skicka avtalet till juristerna idag"_s,
            u"vi måste skicka avtalet till juristerna idag"_s, u"okej nu"_s },
        { "Dutch pas, only", u"nl"_s, true, u"dat kan pas later, het nieuwe budget wordt volgende week besproken"_s,
            u"het nieuwe budget wordt volgende week besproken"_s, u"dat kan pas later"_s },
        { "Dutch nul, zero", u"nl"_s, true, u"nul procent, het nieuwe budget wordt volgende week besproken"_s,
            u"het nieuwe budget wordt volgende week besproken"_s, u"nul procent"_s },
        { "German spoken ne", u"de"_s, true,
            u"hast du ne Minute, wir schicken den Vertrag morgen an die Rechtsabteilung"_s,
            u"wir schicken den Vertrag morgen an die Rechtsabteilung"_s, u"hast du ne Minute"_s },
        { "German Mitte", u"de"_s, true, u"Mitte der Woche, wir schicken den Vertrag morgen an die Rechtsabteilung"_s,
            u"wir schicken den Vertrag morgen an die Rechtsabteilung"_s, u"Mitte der Woche"_s },
        { "Italian pronoun ne", u"it"_s, true,
            u"ne parliamo dopo, dobbiamo mandare il contratto all'ufficio legale oggi"_s,
            u"dobbiamo mandare il contratto all'ufficio legale oggi"_s, u"ne parliamo dopo"_s },
        { "Romanian pronoun ne", u"ro"_s, true,
            u"ne vedem mâine, trebuie să trimitem contractul la echipa juridică azi"_s,
            u"trebuie să trimitem contractul la echipa juridică azi"_s, u"ne vedem mâine"_s },
        { "Portuguese sem, without", u"pt-BR"_s, true,
            u"sem problema, precisamos enviar o contrato para o jurídico hoje"_s,
            u"precisamos enviar o contrato para o jurídico hoje"_s, u"sem problema"_s },
        { "Croatian nekad, once", u"hr"_s, true, u"kao nekad, moramo poslati ugovor pravnom timu danas"_s,
            u"moramo poslati ugovor pravnom timu danas"_s, u"kao nekad"_s },
        { "Russian несколько after сколько", u"ru"_s, true,
            u"несколько минут, сколько времени нужно на проверку договора"_s,
            u"сколько времени нужно на проверку договора"_s, u"несколько минут"_s },
        { "Croatian nekad after kad", u"hr"_s, true, u"nekad davno, kad moramo poslati ugovor pravnom timu"_s,
            u"kad moramo poslati ugovor pravnom timu"_s, u"nekad davno"_s },
        // A negation after the last of the far side's words denies none of them.
        { "English not after the echo", u"en"_s, true, u"we can sign the contract on friday, not me though"_s,
            u"we can sign the contract on friday"_s, u"not me though"_s },
        // Negations of the call's language before the far side's words keep the answer whole.
        { "Romanian nu, not", u"ro"_s, false, u"nu trebuie să trimitem contractul la echipa juridică azi"_s,
            u"trebuie să trimitem contractul la echipa juridică azi"_s,
            u"nu trebuie să trimitem contractul la echipa juridică azi"_s },
        { "French pas alone", u"fr"_s, false, u"on peut pas signer le contrat vendredi"_s,
            u"on peut signer le contrat vendredi"_s, u"on peut pas signer le contrat vendredi"_s },
        { "Dutch niet before the verb", u"nl"_s, true, u"we kunnen het contract vrijdag niet tekenen"_s,
            u"we kunnen het contract vrijdag tekenen"_s, u"we kunnen het contract vrijdag niet tekenen"_s },
        { "Russian не written onto the word", u"ru"_s, true, u"невозможно подписать договор в эту пятницу"_s,
            u"возможно подписать договор в эту пятницу"_s, u"невозможно подписать договор в эту пятницу"_s },
        { "Latvian nekad, never", u"lv"_s, false, u"nekad mums jānosūta līgums juristiem šodien"_s,
            u"mums jānosūta līgums juristiem šodien"_s, u"nekad mums jānosūta līgums juristiem šodien"_s },
        { "Italian mai, never", u"it"_s, false, u"mai dobbiamo mandare il contratto all'ufficio legale oggi"_s,
            u"dobbiamo mandare il contratto all'ufficio legale oggi"_s,
            u"mai dobbiamo mandare il contratto all'ufficio legale oggi"_s },
    };
    for (const Case &c : cases) {
        QStringList languages = { c.language };
        // An unpinned call comes either as an empty language or as `auto`, and both have to give
        // the same result as the pinned one.
        if (c.eitherWay)
            languages += { QString(), u"auto"_s };
        for (const QString &language : languages) {
            // The buffer behind `qPrintable` lives only until the end of this statement, so the
            // text is copied into a string here instead of keeping the pointer.
            const std::string name
                = std::string(c.name) + " in " + (language.isEmpty() ? "none" : qPrintable(language));
            EXPECT_EQ(D::withoutEchoedRuns(c.text, D::tokens(c.said), language), c.kept) << name;
            EXPECT_EQ(D::micTextWithoutEchoOf(
                          line(TranscriptSource::mic, c.text, 10), line(TranscriptSource::system, c.said, 9), language),
                c.kept)
                << name;
        }
    }
    // In the language that has it, the same everyday word is a negation.
    EXPECT_EQ(D::withoutEchoedRuns(u"nu we moeten het contract vandaag naar het juridische team sturen"_s,
                  D::tokens(cases[0].said), u"ro"_s),
        u"nu we moeten het contract vandaag naar het juridische team sturen"_s);
}

// Here the microphone's lines came first and the system line arrives after them. Each result pairs
// an index into `recent` with the text that line should keep; an empty text means that nothing of
// it remains.
TEST(TranscriptDeduplicator, aSystemLineTakesOnlyItsEchoOutOfEarlierMicLines)
{
    const auto system = line(TranscriptSource::system, u"the migration finishes tonight at ten"_s, 10);
    const QList<TranscriptEntry> recent = {
        line(TranscriptSource::mic, u"yes and the migration finishes tonight at ten right"_s, 5),
        line(TranscriptSource::mic, u"unrelated words here"_s, 7),
        line(TranscriptSource::mic, u"the migration finishes tonight at ten"_s, 9),
    };
    EXPECT_EQ(D::micLinesEchoing(system, recent, true, 6),
        (QList<D::MicEcho> { { 2, QString() }, { 0, u"yes and right"_s } }));
    // With headphones the microphone never heard it.
    EXPECT_TRUE(D::micLinesEchoing(system, recent, false, 6).isEmpty());
    // A clipped echo: a short opening of a long line.
    const QList<TranscriptEntry> clipped = { line(TranscriptSource::mic, u"the migration finishes"_s, 8) };
    const auto longSystem
        = line(TranscriptSource::system, u"the migration finishes tonight unless the database is slow"_s, 10);
    // Three words are too few for a run and only a third of the nine-word system line, so neither
    // the run of four nor the 60 % rule would catch them. They count as echo because they are its
    // opening and nothing else.
    EXPECT_EQ(D::micLinesEchoing(longSystem, clipped, true, 6), (QList<D::MicEcho> { { 0, QString() } }));
    EXPECT_TRUE(D::micLinesEchoing(longSystem, clipped, false, 6).isEmpty());
    // A system line without a word (the duplicate test drops it) takes no microphone line along.
    const QList<TranscriptEntry> mine = { line(TranscriptSource::mic, u"I think we are ready"_s, 8) };
    for (const QString &wordless : { u"…"_s, u""_s, u"?!"_s })
        EXPECT_TRUE(D::micLinesEchoing(line(TranscriptSource::system, wordless, 10), mine, true, 6).isEmpty())
            << wordless.toStdString();
}

// The new line repeats all six words of the recent one and adds three: 6 of 9 is 67 %, enough for
// the duplicate test to reject it. Asking for a superseded line before dropping the new one is
// what saves `and then review`.
TEST(TranscriptDeduplicator, aLineThatCarriesARecentLineOnSupersedesIt)
{
    using S = TranscriptSource;
    const auto longer = line(S::system, u"we ship the build on friday and then review"_s, 10);
    const QList<TranscriptEntry> recent = {
        line(S::system, u"we ship the build on friday"_s, 4),
        line(S::mic, u"okay sounds good"_s, 8),
    };
    // The duplicate test alone would drop the longer line and its new words.
    EXPECT_TRUE(D::isDuplicate(longer, recent, 14, false, 6));
    // Zero is a valid index, so the checks that follow ask whether there is a value at all, not
    // whether it differs from zero.
    EXPECT_EQ(D::supersededIndex(longer, recent, 14), 0);
    // Not across tracks, not a shorter new line, not beyond the window, not under 60 %.
    EXPECT_FALSE(D::supersededIndex(line(S::mic, longer.text(), 10), recent, 14));
    EXPECT_FALSE(D::supersededIndex(line(S::system, u"we ship the build"_s, 10), recent, 14));
    EXPECT_FALSE(D::supersededIndex(line(S::system, longer.text(), 30), recent, 14));
    // The same six words are now half of twelve, which is under 60 %.
    EXPECT_FALSE(D::supersededIndex(
        line(S::system, u"we ship the build on friday and then review it all again"_s, 10), recent, 14));
}

// `ship the build on friday` ends the recent line and opens the new one. That is five of eight
// words, 63 %, so the duplicate test alone would drop the line together with its new ending. The
// text handed back starts at the next word, without the comma.
TEST(TranscriptDeduplicator, aLineThatStartsWithTheEndOfARecentOneKeepsWhatFollows)
{
    using S = TranscriptSource;
    const QList<TranscriptEntry> recent = { line(S::system, u"we should ship the build on friday"_s, 0) };
    const auto next = line(S::system, u"ship the build on friday, and then review"_s, 5);
    EXPECT_TRUE(D::isDuplicate(next, recent, 14, false, 6));
    EXPECT_EQ(D::afterRepeatedOpening(next, recent, 14), u"and then review"_s);
    // Only the same track, a run of four words or more, something after it, within the window.
    EXPECT_FALSE(D::afterRepeatedOpening(line(S::mic, next.text(), 5), recent, 14));
    EXPECT_FALSE(D::afterRepeatedOpening(line(S::system, u"on friday and then review"_s, 5), recent, 14));
    // With nothing after the repeat there is no value, not an empty text, so a plain repeat can be
    // told from a line that goes on.
    EXPECT_FALSE(D::afterRepeatedOpening(line(S::system, u"ship the build on friday"_s, 5), recent, 14));
    EXPECT_FALSE(D::afterRepeatedOpening(line(S::system, next.text(), 20), recent, 14));
}

} // namespace VELMORA_UNITY_ID
