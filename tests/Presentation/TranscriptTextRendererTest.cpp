/*
 * Checks how a transcript becomes styled text, first as one full render and then as a stream of
 * splices. renderParts() turns lines, provisional text and polishes into a body, a tail, runs and
 * segments, and tables of cases pin down its rules. The feed tests edit the store, flush the model
 * and after it the feed, and rebuild the text from the splices alone. That rebuilt text must equal
 * a full render of the same store, so renderParts() is the measure the feed is held to.
 */
#include "Presentation/TranscriptTextRenderer.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Presentation/TranscriptModel.h"
#include "Presentation/TranscriptTextFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::TranscriptTextRenderer;
using namespace Qt::StringLiterals;
using TextRun = velmora::TranscriptTextRenderer::Run;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(14, 2, 0), Qt::UTC);

TranscriptEntry line(int second, const QString &text, TranscriptSource source = TranscriptSource::system,
    std::optional<QString> speaker = std::nullopt, std::optional<TranscriptionEngine> engine = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addSecs(second), speaker, engine);
}

// A header holds one time run even when it has no name, so counting those runs counts the turns.
qsizetype headers(const Parts &parts)
{
    return std::count_if(parts.bodyRuns.cbegin(), parts.bodyRuns.cend(),
        [](const TextRun &run) { return run.style == TextRun::Style::time; });
}

TEST(TranscriptTextRendererTest, emptyInputAndTheTailAloneRenderNoLines)
{
    const Parts empty = renderParts({}, {}, {});
    EXPECT_TRUE(empty.body.isEmpty());
    EXPECT_TRUE(empty.segments.isEmpty());
    EXPECT_TRUE(empty.tail.isEmpty());
    EXPECT_EQ(empty.state, BlockState {});

    // Provisional lines keep the order given and each ends in a line break. With no body before
    // them there is nothing to break from, so the tail starts with the text itself.
    const Parts provisional
        = renderParts({}, { { TranscriptSource::system, u"so the"_s }, { TranscriptSource::mic, u"right"_s } }, {});
    EXPECT_TRUE(provisional.body.isEmpty());
    EXPECT_EQ(provisional.tail, u"so the\nright\n"_s) << "no break before the first provisional line";
    EXPECT_TRUE(std::all_of(provisional.tailRuns.cbegin(), provisional.tailRuns.cend(),
        [](const TextRun &run) { return run.paragraph == TextRun::Paragraph::tail; }));

    // The body ends without a line break and the tail supplies it, so a finished line with nothing
    // provisional after it still gives a tail of one break.
    EXPECT_EQ(renderParts({ line(0, u"hello"_s) }, {}, {}).tail, u"\n"_s);
}

TEST(TranscriptTextRendererTest, turnsGroupOneSpeakersLinesUnderOneHeader)
{
    const QString hundred(100, u'a');
    const QString ana = u"Ana"_s;
    struct Case
    {
        const char *name;
        QList<TranscriptEntry> lines;
        qsizetype headers;
    };
    const TranscriptEntry first = line(0, hundred, TranscriptSource::system, ana);
    // In the second case the last line comes 31 s after the one before but 61 s after the first,
    // so a turn's length is counted from its start. The same name on the other track opens a new
    // turn, so the label alone does not join lines. System lines with no speaker and a local
    // engine have no label; two of them join each other but not a labelled line.
    const QList<Case> cases {
        { "same speaker 30 s apart", { first, line(30, u"b"_s, TranscriptSource::system, ana) }, 1 },
        { "61 s after the turn began, 31 s after the last line",
            { first, line(30, u"b"_s, TranscriptSource::system, ana), line(61, u"c"_s, TranscriptSource::system, ana) },
            2 },
        { "a gap of more than 90 s",
            { line(0, u"a"_s, TranscriptSource::system, ana), line(20, u"b"_s, TranscriptSource::system, ana),
                line(40, u"c"_s, TranscriptSource::system, ana) },
            1 },
        { "900 characters end the turn",
            { line(0, QString(900, u'x'), TranscriptSource::system, ana),
                line(5, u"next"_s, TranscriptSource::system, ana) },
            2 },
        { "the same label on the other track",
            { line(0, u"one"_s, TranscriptSource::system, ana), line(5, u"two"_s, TranscriptSource::mic, ana) }, 2 },
        { "two unlabelled lines continue",
            { line(0, u"one"_s, TranscriptSource::system, {}, TranscriptionEngine::local),
                line(5, u"two"_s, TranscriptSource::system, {}, TranscriptionEngine::local) },
            1 },
        { "a labelled line after an unlabelled one",
            { line(0, u"one"_s, TranscriptSource::system, {}, TranscriptionEngine::local),
                line(5, u"two"_s, TranscriptSource::system) },
            2 },
    };
    for (const Case &c : cases) {
        const Parts parts = renderParts(c.lines, {}, {});
        EXPECT_EQ(headers(parts), c.headers) << c.name;
        ASSERT_EQ(parts.segments.size(), c.lines.size()) << c.name;
        // Ranges are offsets into the body, so cutting one out must give the segment's text
        // exactly, with no header or joining space in it.
        for (const Segment &segment : parts.segments)
            EXPECT_EQ(parts.body.mid(segment.bodyRange.start, segment.bodyRange.length), segment.text) << c.name;
    }

    const Parts joined = renderParts(cases.at(0).lines, {}, {});
    EXPECT_EQ(joined.body, u"\t"_s + timeText(start) + u"\t\u25CF Ana\n"_s + hundred + u" b"_s)
        << "the second body follows the first after one space";
    const Parts unlabelled = renderParts(cases.at(5).lines, {}, {});
    EXPECT_EQ(unlabelled.body, u"\t"_s + timeText(start) + u"\none two"_s) << "the header holds the time only";
}

// The original is 5 characters and would leave room in the turn; the 900-character rewrite reaches
// the limit from the turns table, so the next line gets a second header. Length is therefore
// counted on the text shown, not the text stored.
TEST(TranscriptTextRendererTest, aPolishedLineShowsItsRewriteAndCountsItTowardsTheTurn)
{
    const TranscriptEntry first = line(0, u"short"_s, TranscriptSource::system, u"Ana"_s);
    const TranscriptEntry second = line(5, u"next"_s, TranscriptSource::system, u"Ana"_s);
    const Parts parts = renderParts({ first, second }, {}, { { first.id(), QString(900, u'p') } });
    EXPECT_EQ(parts.segments.at(0).text, QString(900, u'p'));
    EXPECT_EQ(headers(parts), 2);
}

TEST(TranscriptTextRendererTest, aShortLineRepeatingTheOtherTrackIsAnEcho)
{
    struct Case
    {
        const char *name;
        QString text;
        std::optional<std::pair<QString, TranscriptSource>> previous;
        std::optional<std::pair<QString, TranscriptSource>> next;
        bool echo;
    };
    const auto mic = TranscriptSource::mic;
    const auto system = TranscriptSource::system;
    // A token counts when a neighbour on the other track has an equal one or, for longer words,
    // one with the same first four letters: project matches projector, but yes does not match
    // yesterday. Case and punctuation are ignored. The share is taken over the line's own tokens:
    // 3 of 5 is 0.6 and enough, 2 of 4 is 0.5 and not. A line of seven tokens is kept even when it
    // is repeated in full.
    const QList<Case> cases {
        { "both words in the mic line before", u"okay thanks"_s, { { u"Okay, thanks everyone"_s, mic } }, {}, true },
        { "the next line on the other track", u"okay thanks"_s, {}, { { u"okay thanks all"_s, mic } }, true },
        { "seven tokens are never an echo", u"one two three four five six seven"_s,
            { { u"one two three four five six seven"_s, mic } }, {}, false },
        { "neighbours on the same track", u"okay thanks"_s, { { u"okay thanks"_s, system } },
            { { u"okay thanks"_s, system } }, false },
        { "the first four letters differ", u"tomorrow"_s, { { u"tomato"_s, mic } }, {}, false },
        { "the first four letters agree", u"project"_s, { { u"the projector"_s, mic } }, {}, true },
        { "short tokens must be equal", u"yes"_s, { { u"yesterday"_s, mic } }, {}, false },
        { "ё reads as е", u"всё"_s, { { u"все"_s, mic } }, {}, true },
        { "no tokens", u"…"_s, { { u"…"_s, mic } }, {}, false },
        { "no neighbours", u"okay"_s, {}, {}, false },
        { "three of five tokens is 0.6", u"okay thanks so much friend"_s, { { u"okay thanks so"_s, mic } }, {}, true },
        { "two of four is not enough", u"okay thanks lovely people"_s, { { u"okay thanks"_s, mic } }, {}, false },
    };
    for (const Case &c : cases) {
        const TranscriptEntry entry = line(10, c.text, system);
        std::optional<TranscriptEntry> previous, next;
        if (c.previous)
            previous = line(5, c.previous->first, c.previous->second);
        if (c.next)
            next = line(15, c.next->first, c.next->second);
        EXPECT_EQ(isCrossTrackEcho(entry, previous ? &*previous : nullptr, next ? &*next : nullptr), c.echo) << c.name;
    }

    const QList<TranscriptEntry> lines { line(0, u"Okay, thanks everyone for joining us today"_s, mic),
        line(1, u"okay thanks"_s, system) };
    const Parts parts = renderParts(lines, {}, {});
    ASSERT_EQ(parts.segments.size(), 1);
    EXPECT_EQ(parts.segments.at(0).entryID, lines.at(0).id());
}

TEST(TranscriptTextRendererTest, theUsersShortLinesAreShownWhateverTheFarSideSaidAroundThem)
{
    // What the microphone kept past admission is the user's: with headphones it never heard the
    // far side, and with speakers its echoes were cut there.
    const auto mic = TranscriptSource::mic;
    const auto system = TranscriptSource::system;
    // The second and fourth lines have all their tokens in the system line before them, so a rule
    // that treated the tracks alike would hide them. The system line at 4 s stays for another
    // reason: it shares three of its six tokens with the line after it, 0.5, which is under the
    // share needed.
    const QList<TranscriptEntry> lines {
        line(0, u"yes we should ship on friday"_s, system),
        line(2, u"on friday?"_s, mic),
        line(4, u"we need the budget review first"_s, system),
        line(6, u"the budget review"_s, mic),
        line(8, u"okay thanks"_s, mic),
        line(9, u"see you all tomorrow then"_s, system),
    };
    for (qsizetype i : { 1, 3, 4 })
        EXPECT_FALSE(isCrossTrackEcho(lines.at(i), &lines.at(i - 1), &lines.at(i + 1)))
            << qPrintable(lines.at(i).text());
    const Parts parts = renderParts(lines, {}, {});
    QList<QUuid> shown;
    for (const Segment &segment : parts.segments)
        shown.append(segment.entryID);
    EXPECT_EQ(shown.size(), lines.size());
    for (const TranscriptEntry &entry : lines)
        EXPECT_TRUE(shown.contains(entry.id())) << qPrintable(entry.text());
}

TEST(TranscriptTextRendererTest, aQuoteHasOneTimedLinePerLineTheSelectionTouches)
{
    const QList<TranscriptEntry> lines {
        line(0, u"we should plan it"_s, TranscriptSource::mic),
        line(11, u"we can ship on Friday"_s, TranscriptSource::system),
    };
    const Parts parts = renderParts(lines, {}, {});
    const QString text = parts.body + parts.tail;
    const TextRange second = parts.segments.at(1).bodyRange;
    // The selection starts three characters early, inside the header. Header text belongs to no
    // segment, so the quote holds the line alone, under its own time and label.
    EXPECT_EQ(quote({ second.start - 3, second.length + 3 }, parts.segments, text),
        u"[%1] Them: we can ship on Friday"_s.arg(timeText(start.addSecs(11))));

    const TextRange first = parts.segments.at(0).bodyRange;
    // Runs from the last seven characters of the first line, "plan it", to the first two of the
    // second, "we". A partly selected line is quoted with just the selected part, and the header
    // in between is left out.
    const TextRange across { first.end() - 7, second.start + 2 - (first.end() - 7) };
    EXPECT_EQ(quote(across, parts.segments, text),
        u"[%1] You: plan it\n[%2] Them: we"_s.arg(timeText(start), timeText(start.addSecs(11))));
    EXPECT_EQ(quote({ first.start, 0 }, parts.segments, text), QString());
    // The end of a range is exclusive, so the character at first.end() is already outside the
    // line.
    EXPECT_TRUE(segments({ first.end(), 1 }, parts.segments).isEmpty()) << "the break between turns is no line";
}

TEST(TranscriptTextRendererTest, readingScaleSizesAreClampedAndRounded)
{
    struct Case
    {
        double scale;
        double body, name, leading, turnSpacing;
    };
    const double nan = std::nan("");
    // At scale 1 the base sizes come back unrounded, 13.5 included. At the others the product is
    // rounded: 1.1 gives 14.85 and then 15. Scale 0.5 yields the sizes of 0.85, and 2 yields 22,
    // not 27, so both ends are held at a bound. Zero and NaN count as 1, not as a very small
    // scale.
    const QList<Case> cases {
        { 0.5, 11, 9, 3, 11 },
        { 0.85, 11, 9, 3, 11 },
        { 1, 13.5, 11, 4, 13 },
        { 1.1, 15, 12, 4, 14 },
        { 1.5, 20, 17, 6, 20 },
        { 2, 22, 18, 6, 21 },
        { nan, 13.5, 11, 4, 13 },
        { 0, 13.5, 11, 4, 13 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TurnMetrics::scaled(TurnMetrics::bodySize, c.scale), c.body) << c.scale;
        EXPECT_EQ(TurnMetrics::scaled(TurnMetrics::nameSize, c.scale), c.name) << c.scale;
        EXPECT_EQ(TurnMetrics::scaled(TurnMetrics::bodyLeading, c.scale), c.leading) << c.scale;
        EXPECT_EQ(TurnMetrics::scaled(TurnMetrics::turnSpacing, c.scale), c.turnSpacing) << c.scale;
    }
}

// The text a view holds when it applies the feed's splices and nothing else.
struct SpliceMirror
{
    // Starts with empty text and loads nothing, so it must be connected before the feed's first
    // flush, which sends the whole text from 0. A failed ASSERT inside the slot leaves only the
    // slot; the test itself goes on to its own comparison.
    explicit SpliceMirror(TranscriptTextFeed &feed)
    {
        QObject::connect(&feed, &TranscriptTextFeed::spliced, [this](const TranscriptTextFeed::Splice &splice) {
            // Equal to the size means a pure append. A larger value would leave a gap that
            // truncate() cannot show, and later offsets would be wrong.
            ASSERT_LE(splice.from, text.size());
            text.truncate(splice.from);
            text += splice.text;
            // A splice replaces everything from its start to the end of the text, so runs that
            // start there go too. They are in order of position, so it is enough to look at the
            // last one.
            while (!runs.isEmpty() && runs.constLast().range.start >= splice.from)
                runs.removeLast();
            ASSERT_TRUE(runs.isEmpty() || runs.constLast().range.end() <= splice.from);
            // Runs in a splice count from the splice's own start: with from 40, a run at 1 belongs
            // at 41. A copy is shifted, so the splice stays as it was sent.
            for (TextRun run : splice.runs) {
                run.range.start += splice.from;
                runs.append(run);
            }
            froms.append(splice.from);
        });
    }

    QString text;
    QList<TextRun> runs;
    QList<qsizetype> froms;
};

using TranscriptTextFeedTest = test::FacadeTest<>;

TEST_F(TranscriptTextFeedTest, generatedEditSequencesKeepTheSplicedTextEqualToAFullRenderOfTheStore)
{
    using appstate::StoreTestSeam;
    for (const unsigned seed : { 11u, 12u, 13u, 14u, 15u, 16u }) {
        std::mt19937 random(seed);
        const auto pick = [&](int bound) { return int(random() % unsigned(std::max(1, bound))); };
        StoreTestSeam::clearTranscript(store);
        StoreTestSeam::setProvisional(store, QMap<TranscriptSource::Value, QString>());
        StoreTestSeam::setPolishedTranscript(store, QHash<QUuid, QString>());
        TranscriptModel model(store);
        TranscriptTextFeed feed(model);
        SpliceMirror mirror(feed);
        int second = 0;
        // Short words that echo one another across the tracks, so echoes come and go.
        const QStringList words { u"okay"_s, u"thanks"_s, u"ship"_s, u"friday"_s, u"plan"_s, u"всё"_s };
        // One to seven words from a set of six, so short lines can pass the echo test while
        // seven-word ones are too long for it. The count is drawn once, before the first pass.
        const auto phrase = [&] {
            QStringList out;
            for (int i = 0, n = 1 + pick(7); i < n; ++i)
                out.append(words.at(pick(int(words.size()))));
            return out.join(u' ');
        };
        const auto source = [&] { return pick(2) ? TranscriptSource::system : TranscriptSource::mic; };

        for (int step = 0; step < 120; ++step) {
            for (int edit = 0, edits = 1 + pick(3); edit < edits; ++edit) {
                const QList<TranscriptEntry> &lines = store.recordingState().transcript.value();
                const int size = int(lines.size());
                switch (pick(9)) {
                case 0:
                case 1:
                case 2: // a live line at the end, sometimes after a long pause
                    second += pick(4) ? 5 + pick(30) : 95;
                    StoreTestSeam::insertLine(store, size, line(second, phrase(), source()));
                    break;
                case 3: // a late chunk before the tail
                    // The late line has the newest second but may sit at an early row, so times
                    // can run backwards from one row to the next and rendering has to cope.
                    StoreTestSeam::insertLine(store, pick(size + 1), line(second, phrase(), source()));
                    break;
                case 4: // an earlier line rewritten
                    if (size > 0) {
                        const int row = pick(size);
                        StoreTestSeam::replaceLine(store, row, lines.at(row).replacingText(phrase()));
                    }
                    break;
                case 5: // a speaker rename
                    if (size > 0) {
                        const int row = pick(size);
                        test::renameLine(store, row, u"Speaker %1"_s.arg(pick(3)));
                    }
                    break;
                case 6: // an edit that keeps the length
                    if (size > 0)
                        test::rewriteLineKeepingItsLength(store, pick(size));
                    break;
                case 7: // an echo removed
                    if (size > 0)
                        StoreTestSeam::removeLines(store, pick(size));
                    break;
                case 8: { // the provisional tail or a polish moves
                    QMap<TranscriptSource::Value, QString> interim;
                    if (pick(3) > 0)
                        interim.insert(TranscriptSource::system, phrase());
                    StoreTestSeam::setProvisional(store, interim);
                    if (size > 0 && pick(2)) {
                        QHash<QUuid, QString> polished = store.livePolish().polished().value();
                        polished.insert(lines.at(pick(size)).id(), u"Polished %1."_s.arg(step));
                        StoreTestSeam::setPolishedTranscript(store, polished);
                    }
                    break;
                }
                }
            }
            // The order is needed: the model first reports its pending edits, then the feed
            // renders what it was told. The other way round the feed would be a step behind the
            // store.
            model.flush();
            feed.flush();
            const Parts full = renderParts(store.recordingState().transcript.value(),
                store.recording().provisionalLines(), store.livePolish().polished().value());
            ASSERT_EQ(mirror.text, full.body + full.tail) << "seed " << seed << " step " << step;
            ASSERT_EQ(mirror.runs.size(), full.bodyRuns.size() + full.tailRuns.size());
            ASSERT_EQ(mirror.runs.mid(0, full.bodyRuns.size()), full.bodyRuns);
            ASSERT_EQ(feed.segments(), full.segments) << "seed " << seed << " step " << step;
            ASSERT_EQ(feed.bodyLength(), full.body.size());
            // Every line shown reads as the store has it.
            const QHash<QUuid, QString> polished = store.livePolish().polished().value();
            for (const Segment &segment : feed.segments()) {
                const auto at = std::find_if(store.recordingState().transcript.value().cbegin(),
                    store.recordingState().transcript.value().cend(),
                    [&](const TranscriptEntry &entry) { return entry.id() == segment.entryID; });
                ASSERT_NE(at, store.recordingState().transcript.value().cend());
                // The reference above comes from renderParts() too, so a mistake shared by both
                // would go unseen there. This check goes back to the store: a segment shows its
                // polish if there is one and the line's text if not.
                ASSERT_EQ(mirror.text.mid(segment.bodyRange.start, segment.bodyRange.length),
                    polished.value(at->id(), at->text()));
            }
        }
    }
}

TEST_F(TranscriptTextFeedTest, aNewLineAndATailChangeSpliceOnlyTheEndOfTheText)
{
    using appstate::StoreTestSeam;
    for (int i = 0; i < 200; ++i)
        StoreTestSeam::insertLine(store, i, line(i * 100, u"line %1 of the call"_s.arg(i)));
    TranscriptModel model(store);
    TranscriptTextFeed feed(model);
    SpliceMirror mirror(feed);
    feed.flush();
    ASSERT_EQ(mirror.froms, QList<qsizetype> { 0 });
    const qsizetype lastLineStart = feed.segments().constLast().bodyRange.start;

    StoreTestSeam::insertLine(store, 200, line(20000, u"the newest line"_s));
    model.flush();
    feed.flush();
    ASSERT_EQ(mirror.froms.size(), 2);
    // The line before the new one may be rendered again, since a new neighbour can turn it into an
    // echo. The 20 characters leave room for header text in front of it; a start further back
    // would mean that more of the 200 lines were redone.
    EXPECT_GE(mirror.froms.at(1), lastLineStart - 20) << "only the newest line and what follows are rendered again";

    const qsizetype body = feed.bodyLength();
    StoreTestSeam::setProvisional(
        store, QMap<TranscriptSource::Value, QString> { { TranscriptSource::mic, u"and"_s } });
    model.flush();
    feed.flush();
    ASSERT_EQ(mirror.froms.size(), 3);
    EXPECT_EQ(mirror.froms.at(2), body);
    EXPECT_EQ(mirror.text.mid(body), u"\nand\n"_s);
    // 200 lines and the new one; provisional text makes no segment.
    EXPECT_EQ(feed.segments().size(), 201);
}

} // namespace

} // namespace VELMORA_UNITY_ID
