/*
 * Checks how a saved call becomes the labelled sections of rows, and the one-line summary, that
 * are shown for it. Each test builds SavedSession values in memory, fills the fields a case is
 * about, and compares what PastCallOutcome::sections or PastCallOutcome::metaLine returns for
 * them. Two helpers reduce sections to lists of labels and row ids, so a mismatch prints as plain
 * strings. The table tests add the case name to their expectations, because one loop runs through
 * the whole table.
 */
#include "Presentation/PastCallOutcome.h"

#include "Models/Persistence/SavedSession.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// filedHere has three states: true, false, and no value for a decision saved without the mark. The
// reasoning text is padded with white space, so the expected "Because it is cheaper" also shows
// that sections() trims it. The title is derived from the id: "a" gives "Decision a".
SavedDecision decision(const QString &id, std::optional<bool> filedHere, const QString &status = u"proposed"_s,
    std::optional<QString> decidedAt = std::nullopt, std::optional<bool> isLocal = std::nullopt)
{
    return { id, u"Decision "_s + id, u"  Because it is cheaper \n"_s, status, decidedAt, isLocal, filedHere };
}

QStringList labels(const QList<PastCallOutcome::Section> &sections)
{
    QStringList result;
    for (const PastCallOutcome::Section &section : sections)
        result << section.label;
    return result;
}

QStringList ids(const PastCallOutcome::Section &section)
{
    QStringList result;
    for (const PastCallOutcome::Item &item : section.items)
        result << item.id;
    return result;
}

const QUuid uuid { u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_s };
// Row ids carry the UUID in upper case and without braces, whereas QUuid::toString() gives lower
// case with braces by default. The expected text is therefore spelled out rather than taken from
// uuid.
const QString uuidText = u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s;

TEST(PastCallOutcomeTest, theDecisionSectionListsWhatWasFiledOnTheCallElseTheLedgerWithItsNote)
{
    struct Case
    {
        const char *name;
        QList<SavedDecision> decisions;
        QStringList labels;
        QStringList ids;
        // The note of the first section; no value means that the section must carry none.
        std::optional<QString> note;
    };
    const QString ledgerNote = u"Your team's ledger as this call saw it — not decided here."_s;
    // One decision filed here is enough to drop the rest: with a = false, b = true, c = false only
    // "decision-b" stays, and the label changes from the ledger's to "Decisions". A decision
    // without the mark counts as filed here, so older saves do not fall under the ledger label.
    const QList<Case> cases {
        { "none filed here: the whole ledger", { decision(u"a"_s, false), decision(u"b"_s, false) },
            { u"From your Decision Ledger"_s }, { u"decision-a"_s, u"decision-b"_s }, ledgerNote },
        { "one filed here hides the others",
            { decision(u"a"_s, false), decision(u"b"_s, true), decision(u"c"_s, false) }, { u"Decisions"_s },
            { u"decision-b"_s }, std::nullopt },
        { "saved before the mark: filed here", { decision(u"a"_s, std::nullopt) }, { u"Decisions"_s },
            { u"decision-a"_s }, std::nullopt },
        { "no decisions: neither section", {}, {}, {}, std::nullopt },
    };
    for (const Case &test : cases) {
        SavedSession session;
        // A case without decisions leaves the field as it was constructed, so it covers a session
        // that was never given any, not one that was assigned an empty list.
        if (!test.decisions.isEmpty())
            session.decisions = test.decisions;
        const QList<PastCallOutcome::Section> sections = PastCallOutcome::sections(session);
        EXPECT_EQ(labels(sections), test.labels) << test.name;
        // first() needs a non-empty list, so the case with no sections ends here, after its labels
        // were compared.
        if (sections.isEmpty())
            continue;
        EXPECT_EQ(ids(sections.first()), test.ids) << test.name;
        EXPECT_EQ(sections.first().note, test.note) << test.name;
        EXPECT_EQ(sections.first().items.first().detail, u"Because it is cheaper"_s) << test.name;
    }
}

// Every case must give exactly one section with exactly one row, so that first() below is sure to
// be the row the case is about.
TEST(PastCallOutcomeTest, eachRowsMetaJoinsItsPresentParts)
{
    struct Case
    {
        const char *name;
        SavedSession session;
        std::optional<QString> meta;
    };
    // This builder and the four after it start from a default session and fill a single field,
    // which keeps other sections from appearing beside the one under test.
    auto withDecision = [](SavedDecision value) {
        SavedSession session;
        session.decisions = QList<SavedDecision> { value };
        return session;
    };
    auto withAction = [](std::optional<QString> owner, std::optional<QString> due) {
        SavedSession session;
        session.followUp = SavedFollowUp { .actionItems = { { u"Send the deck"_s, owner, due, u" "_s } } };
        return session;
    };
    auto withCard = [](SuggestionKind kind, std::optional<QString> evidence) {
        SavedSession session;
        session.suggestions
            = QList<Suggestion> { { .id = uuid, .title = u"Check the budget"_s, .kind = kind, .evidence = evidence } };
        return session;
    };
    // The claim is filled member by member; only the status differs between cases, and the wording
    // of the row's meta follows from it.
    auto withClaim = [](FactClaim::Status status) {
        SavedSession session;
        FactClaim claim;
        claim.id = uuid;
        claim.text = u"Revenue doubled"_s;
        claim.status = status;
        session.factClaims = QList<FactClaim> { claim };
        return session;
    };
    auto withFile = [](const QString &text) {
        SavedSession session;
        session.contextFiles = QList<ImportedContextFile> { { .id = uuid, .name = u"Brief"_s, .text = text } };
        return session;
    };
    // Absent parts take their separator with them: a due date alone gives "Due: Friday", with no
    // dot before it. For a decision the local flag wins over the status word, and the timestamp is
    // cut to its date. Status words are recased fully, so "nEEDS review" becomes "Needs Review".
    // The word count keeps the plural for one word, and splits on tabs, line breaks, the no-break
    // space and the em space alike, which makes five words of the last text.
    const QList<Case> cases {
        { "local decision with a date",
            withDecision(decision(u"a"_s, true, u"proposed"_s, u"2025-03-04T15:30:00Z"_s, true)),
            u"Captured locally · 2025-03-04"_s },
        { "ledger decision with a date",
            withDecision(decision(u"a"_s, true, u"proposed"_s, u"2025-03-04T15:30:00Z"_s, false)),
            u"Proposed · 2025-03-04"_s },
        { "every word of the status capitalised", withDecision(decision(u"a"_s, true, u"nEEDS review"_s)),
            u"Needs Review"_s },
        { "action without owner or due", withAction(std::nullopt, std::nullopt), std::nullopt },
        { "action with a due date only", withAction(std::nullopt, u"Friday"_s), u"Due: Friday"_s },
        { "action with both", withAction(u"Ana"_s, u"Friday"_s), u"Owner: Ana · Due: Friday"_s },
        { "hunch without evidence", withCard(SuggestionKind::hypothesis, std::nullopt), u"Hunch"_s },
        { "hunch with evidence", withCard(SuggestionKind::hypothesis, u"we might slip"_s),
            u"Hunch · “we might slip”"_s },
        { "missing info", withCard(SuggestionKind::missingInfo, std::nullopt), u"Missing"_s },
        { "verified", withClaim(FactClaim::Status::verified), u"Verified"_s },
        { "contradicted", withClaim(FactClaim::Status::contradicted), u"Contradicted"_s },
        { "needs context", withClaim(FactClaim::Status::needsContext), u"Needs source"_s },
        { "unverifiable", withClaim(FactClaim::Status::unverifiable), u"Not checkable"_s },
        { "inconsistent", withClaim(FactClaim::Status::inconsistent), u"Doesn't add up"_s },
        { "empty file", withFile(QString()), u"0 words"_s },
        { "one word", withFile(u"  word\n"_s), u"1 words"_s },
        { "every kind of white space", withFile(u"one\ttwo\nthree\u00A0four\u2003five"_s), u"5 words"_s },
    };
    for (const Case &test : cases) {
        const QList<PastCallOutcome::Section> sections = PastCallOutcome::sections(test.session);
        // These two are assertions, not expectations, since first() on an empty list is undefined.
        // A failure ends the whole test, so the cases after it do not run.
        ASSERT_EQ(sections.size(), 1) << test.name;
        ASSERT_EQ(sections.first().items.size(), 1) << test.name;
        EXPECT_EQ(sections.first().items.first().meta, test.meta) << test.name;
    }
}

TEST(PastCallOutcomeTest, aFullCallGivesEverySectionInOrderWithItsRows)
{
    SavedSession session;
    session.decisions = QList<SavedDecision> { decision(u"d1"_s, true) };
    session.followUp = SavedFollowUp { .actionItems = { { u"A"_s }, { u"B"_s } } };
    // The detail is only white space and must come out as no detail at all, which is checked on
    // sections[2] below.
    Suggestion card { .id = uuid, .title = u"Risk"_s, .detail = u"  "_s, .kind = SuggestionKind::risk };
    session.suggestions = QList<Suggestion> { card };
    // The middle question is blank. It gives no row, but it still uses up index 1.
    session.openQuestions = QStringList { u" Who owns it? "_s, u"  \n"_s, u"When?"_s };
    FactClaim claim;
    claim.id = uuid;
    // The status is left alone because only the id of this row is compared; the wording for each
    // status has its own cases above.
    claim.text = u"Claim"_s;
    session.factClaims = QList<FactClaim> { claim };
    session.contextNotes = u" \n "_s;
    session.rhetoricNote = u" Too many hedges "_s;
    session.contextFiles = QList<ImportedContextFile> { { .id = uuid, .name = u"Brief"_s, .text = u"a b"_s } };
    AIExchange exchange;
    exchange.id = uuid;
    exchange.prompt = u"  What did we decide? "_s;
    exchange.answer = u" \n"_s;
    exchange.at = QDateTime(QDate(2025, 3, 4), QTime(15, 30), Qt::UTC);
    session.aiHistory = QList<AIExchange> { exchange };

    const QList<PastCallOutcome::Section> sections = PastCallOutcome::sections(session);
    // The labels are compared before the size is asserted, so a missing or misplaced section is
    // printed with the full list before the test stops.
    EXPECT_EQ(labels(sections),
        (QStringList { u"Decisions"_s, u"Action items"_s, u"Ridav uzivu"_s, u"Open questions"_s, u"Fact checks"_s,
            u"Notes"_s, u"Context used"_s, u"What you asked the AI"_s }));
    // The indexes 1 to 7 used below are valid only with all eight sections present.
    ASSERT_EQ(sections.size(), 8);
    // Action items have no id of their own here, so their row ids come from their position in the
    // list.
    EXPECT_EQ(ids(sections[1]), (QStringList { u"action-0"_s, u"action-1"_s }));
    EXPECT_EQ(ids(sections[2]), QStringList { u"blindspot-"_s + uuidText });
    EXPECT_EQ(sections[2].items.first().detail, std::nullopt);
    // Blank questions keep their position, so the numbers skip.
    EXPECT_EQ(ids(sections[3]), (QStringList { u"open-0"_s, u"open-2"_s }));
    EXPECT_EQ(sections[3].items.first().title, u"Who owns it?"_s);
    EXPECT_EQ(ids(sections[4]), QStringList { u"fact-"_s + uuidText });
    // Blank own notes leave the rhetoric note alone.
    EXPECT_EQ(sections[5].items,
        (QList<PastCallOutcome::Item> { { u"note-rhetoric"_s, u"Too many hedges"_s, std::nullopt, u"Rhetoric"_s } }));
    EXPECT_EQ(ids(sections[6]), QStringList { u"context-"_s + uuidText });
    const PastCallOutcome::Item &asked = sections[7].items.first();
    EXPECT_EQ(asked.id, u"ask-"_s + uuidText);
    EXPECT_EQ(asked.title, exchange.prompt); // as stored
    EXPECT_EQ(asked.detail, std::nullopt); // a blank answer discloses nothing
    // The wording of the meta is left open. Only two things are fixed: it is present and not
    // empty, and it does not show the year of the exchange.
    EXPECT_TRUE(asked.meta && !asked.meta->isEmpty());
    EXPECT_FALSE(asked.meta->contains(u"2025"_s));

    // A section without content is left out, not returned empty: with only the AI history filled
    // one label remains, and a default session gives no sections.
    SavedSession onlyAsked;
    onlyAsked.aiHistory = session.aiHistory;
    EXPECT_EQ(labels(PastCallOutcome::sections(onlyAsked)), QStringList { u"What you asked the AI"_s });
    EXPECT_TRUE(PastCallOutcome::sections(SavedSession {}).isEmpty());
}

TEST(PastCallOutcomeTest, theMetaLineJoinsDurationLinesAndEngine)
{
    const QDateTime start(QDate(2025, 3, 4), QTime(15, 0), Qt::UTC);
    // Spreads the entries evenly from start to start + spanSeconds, both ends included: lines(3,
    // 20) puts them at 0, 10 and 20 seconds. A single entry stays at the start, because count - 1
    // would otherwise divide by zero; a count of zero gives an empty list.
    auto lines = [&](int count, int spanSeconds) {
        QList<TranscriptEntry> entries;
        for (int index = 0; index < count; ++index)
            entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"line"_s,
                start.addSecs(count == 1 ? 0 : qint64(spanSeconds) * index / (count - 1))));
        return entries;
    };
    struct Case
    {
        const char *name;
        QList<TranscriptEntry> entries;
        std::optional<TranscriptionEngine> engine;
        std::optional<QString> meta;
    };
    // The duration comes from the entries' own times: 318 lines over 42 * 60 = 2520 seconds give
    // "42 min", while a span of 20 seconds gives no duration part. With neither entries nor an
    // engine the result is no value, not an empty string.
    const QList<Case> cases {
        { "42 minutes of 318 lines", lines(318, 42 * 60), TranscriptionEngine::deepgram,
            u"42 min · 318 lines · Deepgram"_s },
        { "under 30 seconds: no duration", lines(3, 20), TranscriptionEngine::local, u"3 lines · Local"_s },
        { "lines only", lines(2, 600), std::nullopt, u"10 min · 2 lines"_s },
        { "engine only", {}, TranscriptionEngine::whisper, u"Whisper"_s },
        { "nothing", {}, std::nullopt, std::nullopt },
    };
    for (const Case &test : cases) {
        SavedSession session;
        session.entries = test.entries;
        session.transcriptionEngine = test.engine;
        EXPECT_EQ(PastCallOutcome::metaLine(session), test.meta) << test.name;
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
