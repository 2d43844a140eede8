// The tour's scripted sample call: its texts word for word, the transcript and briefing it turns
// into, and the identity of its cards across uses.
#include "Onboarding/TourSampleCall.h"
#include "Onboarding/ExampleSession.h"

#include <QSet>

#include <gtest/gtest.h>

#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Returns a reference to the shared call, not a copy, so the tests can compare addresses and ids
// as well as texts.
const TourSampleCall &call()
{
    return TourSampleCall::mobileBeta();
}

// First in the suite, so that the threads race for the first use.
TEST(TourSampleCallTest, IsBuiltOnceSoItsCardsKeepTheirIds)
{
    // One slot per thread, so the threads share no slot. The slots are read only after the joins,
    // which make the writes visible here.
    const TourSampleCall *seen[4] = {};
    std::vector<std::thread> threads;
    for (auto &slot : seen)
        threads.emplace_back([&slot] { slot = &TourSampleCall::mobileBeta(); });
    for (auto &thread : threads)
        thread.join();
    // Compares addresses, so a second instance with the same texts would fail.
    for (const auto *one : seen)
        EXPECT_EQ(one, &call());
    EXPECT_FALSE(call().preparedSuggestion.id.isNull());
    EXPECT_NE(call().preparedSuggestion.id, call().laterSuggestion.id);
    EXPECT_EQ(call().preparedSuggestion.id, TourSampleCall::mobileBeta().preparedSuggestion.id);
}

// Each row is one spoken line: seconds from the start of the call, the track it came in on, the
// speaker's name and the text. The order matters, because rows are compared by index and other
// tests refer to lines by position.
TEST(TourSampleCallTest, ScriptLinesKeepTheirTimesSpeakersAndExactTexts)
{
    struct Row
    {
        double at;
        TranscriptSource source;
        QString speaker;
        QString text;
    };
    using S = TranscriptSource;
    const QList<Row> expected {
        { 0, S::system, u"Kelt"_s, u"Right \u2014 mobile beta. Where are we?"_s },
        { 5, S::system, u"Tavila"_s, u"QA signed off on everything except the offline sync path."_s },
        { 12, S::mic, u"You"_s, u"How bad is offline sync, realistically?"_s },
        { 17, S::system, u"Tavila"_s,
            u"Maybe four percent of sessions touch it. It's the write queue that worries me, not the read path."_s },
        { 26, S::system, u"Orvin"_s, u"Support will feel it if it breaks. We had thirty tickets on this last time."_s },
        { 34, S::system, u"Kelt"_s, u"So do we hold the whole beta for four percent of sessions?"_s },
        { 40, S::system, u"Tavila"_s, u"I'd ship behind a flag on the 22nd and fix it in the point release."_s },
        { 48, S::mic, u"You"_s, u"Orvin, can support live with that?"_s },
        { 52, S::system, u"Orvin"_s, u"If the flag is off by default, yes."_s },
        { 57, S::system, u"Tavila"_s, u"Off by default, on for the internal cohort."_s },
        { 63, S::system, u"Kelt"_s,
            u"Then that's the call \u2014 the beta ships behind a flag on the 22nd, and Tavila owns the point "
            u"release fix."_s },
        { 72, S::system, u"Orvin"_s, u"I'll write the support note once the date is locked."_s },
        { 78, S::mic, u"You"_s, u"Anything else on this one?"_s },
        { 83, S::system, u"Tavila"_s, u"Nothing from me."_s },
    };
    // Must stop the test on a mismatch, since the loop indexes the call's lines by the length of
    // the expected list.
    ASSERT_EQ(call().lines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Counts from one, so a failure names the line as a reader of the table would count it.
        SCOPED_TRACE(i + 1);
        const auto &line = call().lines[i];
        // An exact comparison of doubles works because the times are whole seconds, which a double
        // holds without rounding.
        EXPECT_EQ(line.atSeconds, expected[i].at);
        EXPECT_EQ(line.source, expected[i].source);
        EXPECT_EQ(line.speaker, expected[i].speaker);
        EXPECT_EQ(line.text, expected[i].text);
    }
    EXPECT_EQ(call().title, u"Mobile beta \u2014 go / no-go"_s);
    EXPECT_EQ(call().goal, u"Decide whether the mobile beta ships this month"_s);
}

TEST(TourSampleCallTest, PreparedContentIsWordForWord)
{
    const auto &c = call();
    for (const Suggestion *s : { &c.preparedSuggestion, &c.laterSuggestion }) {
        EXPECT_EQ(s->kind, SuggestionKind::question);
        // A single check that these optional fields are all unset: the cards carry a kind, a
        // title, a detail and evidence, and none of the extras listed here. A failure does not
        // tell which field was set.
        EXPECT_FALSE(s->citations || s->analysisProfile || s->evidenceTimestamp || s->coveredAt || s->coveredEvidence
            || s->claim || s->cheapTest || s->costOfMissing);
    }
    EXPECT_EQ(c.preparedSuggestion.title, u"Nobody asked what happens to writes already queued offline"_s);
    EXPECT_EQ(c.preparedSuggestion.detail,
        u"The flag hides the feature on the 22nd. It does not decide what the client does with writes queued "
        u"before it was switched off \u2014 the path support saw thirty tickets on."_s);
    // The line spoken at 40 seconds without its closing full stop. Evidence may be a fragment, but
    // it has to stay a literal part of a line, or the quote test further down fails.
    EXPECT_EQ(c.preparedSuggestion.evidence, u"I'd ship behind a flag on the 22nd and fix it in the point release"_s);
    EXPECT_EQ(c.laterSuggestion.title, u"Support's thirty tickets went unchallenged"_s);
    EXPECT_EQ(c.laterSuggestion.detail,
        u"Orvin's number set the stakes and nobody asked what those tickets were about \u2014 whether the flag "
        u"closes them or only hides them."_s);
    EXPECT_EQ(c.laterSuggestion.evidence, u"We had thirty tickets on this last time"_s);

    // Compared as a whole. The evidence is cut from the line at 63 seconds, leaving out its
    // opening words and its full stop.
    EXPECT_EQ(c.preparedDecision,
        (TourSampleCall::PreparedDecision { u"Mobile beta ships behind a flag on the 22nd \u2014 off by default, on "
                                            u"for the internal cohort. Tavila owns the point-release fix."_s,
            u"Tavila"_s, u"the beta ships behind a flag on the 22nd, and Tavila owns the point release fix"_s }));
    EXPECT_EQ(c.preparedNotes,
        (QStringList { u"Offline sync: ~4% of sessions, write queue is the risk"_s,
            u"Ship 22nd behind a flag, off by default \u2014 internal cohort on"_s,
            u"Tavila \u2192 point-release fix \u00b7 Orvin \u2192 support note once the date is locked"_s }));

    const auto &b = c.preparedBriefing;
    EXPECT_EQ(b.headline, u"The beta ships on the 22nd behind a flag; offline sync is deferred to a point release"_s);
    // Asserted and not merely expected, because the following checks index into the list.
    ASSERT_EQ(b.whatChanged.size(), 2);
    EXPECT_EQ(b.whatChanged[0].text, u"Ship date held: the 22nd, behind a flag that is off by default"_s);
    // The same passage as the decision's evidence, but with the full stop kept. Both are literal
    // parts of the eleventh line, so a change to that line has to be carried into both.
    EXPECT_EQ(
        b.whatChanged[1].quote, u"the beta ships behind a flag on the 22nd, and Tavila owns the point release fix."_s);
    ASSERT_EQ(b.whyItMatters.size(), 1);
    EXPECT_EQ(b.whyItMatters[0].text, u"Support carried thirty tickets on this path last time"_s);
    EXPECT_EQ(b.nextAction.rationale, u"The flag hides the feature; it does not decide the queue's fate."_s);
    ASSERT_EQ(b.recap.size(), 4);
    EXPECT_EQ(b.recap[3].gist, u"Tavila takes the fix; Orvin writes the support note once the date is locked."_s);

    // Index 10 is the eleventh line, where the decision is spoken. A line inserted before it would
    // shift the index, and the exchange and the past call card would then be compared with the
    // wrong text.
    EXPECT_EQ(c.preparedExchange,
        (TourSampleCall::PreparedExchange { u"What did Tavila commit to?"_s,
            u"Tavila proposed shipping the beta behind a flag on the 22nd and took the point-release fix for offline "
            u"sync \u2014 Kelt confirmed it as the call's decision."_s,
            c.lines[10].text }));
    // The summary is fixed text, so its "14 lines" has to be changed by hand whenever the script
    // gains or loses a line.
    EXPECT_EQ(c.pastCallCard,
        (TourSampleCall::PastCallCard {
            c.title, u"Yesterday \u00b7 12 min \u00b7 14 lines \u00b7 1 decision"_s, c.lines[10].text }));
}

TEST(TourSampleCallTest, EveryQuoteIsTakenFromALine)
{
    const auto &c = call();
    // The evidence of both suggestions is optional and dereferenced unchecked here, so both must
    // be set.
    QStringList quotes { *c.preparedSuggestion.evidence, *c.laterSuggestion.evidence, c.preparedDecision.evidence,
        c.preparedExchange.evidence, c.preparedBriefing.nextAction.quote };
    // Adding the lists makes a temporary, which the range-based loop keeps alive until it ends.
    for (const auto &p : c.preparedBriefing.whatChanged + c.preparedBriefing.whyItMatters)
        quotes << p.quote;
    for (const auto &r : c.preparedBriefing.recap)
        quotes << r.quote;
    for (const QString &quote : quotes) {
        // The whole quote must lie within one line, with the same case and punctuation. A quote
        // pieced together from two neighbouring lines is not found.
        const bool found
            = std::any_of(c.lines.begin(), c.lines.end(), [&](const auto &line) { return line.text.contains(quote); });
        EXPECT_TRUE(found) << quote.toStdString();
    }
}

TEST(TourSampleCallTest, TranscriptEntriesFollowTheStartWithFreshIds)
{
    // The start carries 250 milliseconds on purpose. The line at 83 seconds must land on
    // 10:01:23.250; dropping the fraction would make each offset 250 ms short.
    const QDateTime start = QDateTime::fromString(u"2026-03-01T10:00:00.250Z"_s, Qt::ISODateWithMs);
    const auto first = call().transcriptEntries(start);
    // Converted again from the same start, so that only the ids may differ between the two lists.
    const auto second = call().transcriptEntries(start);
    ASSERT_EQ(first.size(), 14);
    const QList<qint64> offsets { 0, 5, 12, 17, 26, 34, 40, 48, 52, 57, 63, 72, 78, 83 };
    QSet<QUuid> ids;
    int mine = 0;
    for (qsizetype i = 0; i < first.size(); ++i) {
        const auto &entry = first[i];
        EXPECT_EQ(start.msecsTo(entry.timestamp()), offsets[i] * 1000);
        EXPECT_EQ(entry.text(), call().lines[i].text);
        EXPECT_EQ(entry.speaker(), call().lines[i].speaker);
        EXPECT_EQ(entry.source(), call().lines[i].source);
        EXPECT_FALSE(entry.transcriptionEngine() || entry.qualityMarker() || entry.preRecoveryText()
            || entry.endTimestamp() || entry.localAudioRange());
        if (entry.source() == TranscriptSource::mic) {
            ++mine;
            EXPECT_EQ(entry.speaker(), u"You"_s);
        }
        EXPECT_EQ(second[i].text(), entry.text());
        // A set drops repeats, so 14 entries from each of two conversions give 28 ids only if none
        // recurs within a list or between the two.
        ids << entry.id() << second[i].id();
    }
    EXPECT_EQ(mine, 3);
    EXPECT_EQ(ids.size(), 28);
}

TEST(TourSampleCallTest, BriefingAndChaptersCarryThePreparedContent)
{
    const auto &prepared = call().preparedBriefing;
    const QDateTime now = QDateTime::fromString(u"2026-03-01T10:00:07.125Z"_s, Qt::ISODateWithMs);
    // The time is handed in and must come back unchanged as receivedAt, down to its 125
    // milliseconds.
    const LiveSummaryBriefing briefing = prepared.briefing(now);
    EXPECT_EQ(briefing.receivedAt, now);
    EXPECT_EQ(briefing.headline, prepared.headline);
    ASSERT_EQ(briefing.whatChanged.size(), 2);
    EXPECT_EQ(
        briefing.whatChanged[1], (LiveSummaryItem { prepared.whatChanged[1].text, prepared.whatChanged[1].quote }));
    ASSERT_EQ(briefing.whyItMatters.size(), 1);
    EXPECT_EQ(briefing.whyItMatters[0].quote, u"We had thirty tickets on this last time."_s);
    // The action is optional in the finished briefing, so it has to be present before it is
    // dereferenced below.
    ASSERT_TRUE(briefing.nextAction);
    EXPECT_EQ(*briefing.nextAction,
        (LiveSummaryAction { u"Confirm what happens to writes already queued offline before the flag flips"_s,
            prepared.nextAction.rationale, u"It's the write queue that worries me, not the read path."_s }));
    EXPECT_FALSE(briefing.coaching);
    EXPECT_TRUE(briefing.analysisProfile.isDefault());

    // The chapters come from the recap, one for each entry and in its order, with gist and quote
    // carried over. The titles are checked against literal texts.
    const auto chapters = prepared.chapters();
    ASSERT_EQ(chapters.size(), 4);
    const QStringList titles { u"Where the beta stands"_s, u"How bad offline sync is"_s, u"Ship behind a flag"_s,
        u"Who owns what"_s };
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(chapters[i].title, titles[i]);
        EXPECT_EQ(chapters[i].gist, prepared.recap[i].gist);
        EXPECT_EQ(chapters[i].quote, prepared.recap[i].quote);
    }
}

TEST(TourSampleCallTest, BriefingsCompareByTheirTextsOnly)
{
    using Briefing = TourSampleCall::PreparedBriefing;
    const Briefing base = call().preparedBriefing;
    struct Case
    {
        const char *name;
        std::function<void(Briefing &)> change;
        bool equal;
    };
    // The rows show what equality looks at. Quotes, the action's rationale and the whole recap are
    // ignored; the headline, the item texts with their order and number, and the action's text
    // decide. A field newly added to the comparison needs a row here.
    const QList<Case> cases {
        { "quote of a change", [](Briefing &b) { b.whatChanged[0].quote = u"other"_s; }, true },
        { "quote of a reason", [](Briefing &b) { b.whyItMatters[0].quote = u"other"_s; }, true },
        { "rationale and quote of the action",
            [](Briefing &b) { b.nextAction.rationale = b.nextAction.quote = u"other"_s; }, true },
        { "recap", [](Briefing &b) { b.recap.clear(); }, true },
        { "headline", [](Briefing &b) { b.headline += u"!"_s; }, false },
        { "text of a change", [](Briefing &b) { b.whatChanged[1].text = u"other"_s; }, false },
        { "order of changes", [](Briefing &b) { b.whatChanged.swapItemsAt(0, 1); }, false },
        { "a reason more", [](Briefing &b) { b.whyItMatters.append(b.whyItMatters[0]); }, false },
        { "text of the action", [](Briefing &b) { b.nextAction.text = u"other"_s; }, false },
    };
    for (const auto &c : cases) {
        // Copied afresh for each row, so one change does not carry over into the next comparison.
        Briefing changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal) << c.name;
    }
}

TEST(TourSampleCallTest, SessionHoldsTheCallItWasGiven)
{
    ExampleSession session(call());
    EXPECT_EQ(session.call().lines, call().lines);
    // Equal ids show that the session holds the very cards it was given and has not built new ones
    // with the same texts.
    EXPECT_EQ(session.call().preparedSuggestion.id, call().preparedSuggestion.id);
}

} // namespace

} // namespace VELMORA_UNITY_ID
