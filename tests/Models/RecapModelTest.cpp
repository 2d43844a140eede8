/*
 * Checks how a recap is built from stored artefacts and how it is worded for display. RecapModel
 * functions turn raw owner, due and quote texts into typed rows; RecapStyle functions turn those
 * rows, a call's length and its transcription routes into phrases. The owner and due parsers are
 * tested alone first and then again through commitments(), so a change to either parser also shows
 * in the commitment rows. Most expectations compare whole values, so a changed field fails even
 * where the test does not name it.
 */
#include "Models/RecapModel.h"
#include "Models/QuickPrompt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Due = RecapModel::Commitment::Due;
using Owner = RecapModel::Commitment::Owner;

// The placeholder counts only at the start of the trimmed text and only in capitals; elsewhere the
// whole text is a stated date. For "[DUE?] (suggest: Friday)", the part after the marker loses its
// outer spaces and parentheses, giving "suggest: Friday", then loses "suggest:" and is trimmed to
// "Friday". If nothing remains, as with "[DUE?]()", the date is unset rather than an empty
// suggestion.
TEST(RecapModel, dueTextsReadAsStatedSuggestedOrUnset)
{
    const struct
    {
        std::optional<QString> text;
        Due expected;
    } cases[] = {
        { std::nullopt, Due::unset() },
        { u" \n "_s, Due::unset() },
        { u"[DUE?]"_s, Due::unset() },
        { u"  [DUE?]\n"_s, Due::unset() },
        { u"[DUE?] (suggest: Friday)"_s, Due::suggested(u"Friday"_s) },
        { u"[DUE?] next week"_s, Due::suggested(u"next week"_s) },
        { u"[DUE?] ( suggest: )"_s, Due::unset() },
        { u" Friday \n"_s, Due::stated(u"Friday"_s) },
        { u"by Friday [DUE?]"_s, Due::stated(u"by Friday [DUE?]"_s) },
        { u"[DUE?] suggest: Friday"_s, Due::suggested(u"Friday"_s) },
        { u"[DUE?](Friday)"_s, Due::suggested(u"Friday"_s) },
        { u"[DUE?]()"_s, Due::unset() },
        { u"[due?] Friday"_s, Due::stated(u"[due?] Friday"_s) },
        { u"[DUE?] (Suggest: Friday)"_s, Due::suggested(u"Suggest: Friday"_s) },
        // Only spaces and parentheses go before "suggest:" is dropped; the last trim keeps line breaks.
        { u"[DUE?]\t(suggest:\tFriday)"_s, Due::suggested(u"(\tFriday"_s) },
        { u"[DUE?] (suggest: Friday\n next)"_s, Due::suggested(u"Friday\n next"_s) },
        { u"[DUE?] (suggest: \nFriday)"_s, Due::suggested(u"\nFriday"_s) },
    };
    // An absent text is printed as "<absent>", so a failing nullopt row can be told from one with
    // blank text.
    for (const auto &row : cases)
        EXPECT_EQ(RecapModel::due(row.text), row.expected) << row.text.value_or(u"<absent>"_s).toStdString();
}

// Unlike the due marker, the owner marker must be the whole trimmed text to mean unassigned.
// "[OWNER?] Dana" therefore stays a person's name with the marker still in it.
TEST(RecapModel, blankOrPlaceholderOwnersAreUnassigned)
{
    const struct
    {
        std::optional<QString> text;
        Owner expected;
    } cases[] = {
        { std::nullopt, Owner::unassigned() },
        { u"  "_s, Owner::unassigned() },
        { u"  [OWNER?] \n"_s, Owner::unassigned() },
        { u"[OWNER?] Dana"_s, Owner::person(u"[OWNER?] Dana"_s) },
        { u"\tDana Reyes\n"_s, Owner::person(u"Dana Reyes"_s) },
    };
    for (const auto &row : cases)
        EXPECT_EQ(RecapModel::owner(row.text), row.expected) << row.text.value_or(u"<absent>"_s).toStdString();
}

// Decision text is copied with its outer spaces, and rows that differ only in such spaces are not
// merged. An empty quote becomes absent, but a quote of two spaces is kept, so the check is for
// emptiness and not for blankness.
TEST(RecapModel, decisionsKeepTheirTextAndJoinWhoAndWhen)
{
    SummaryArtifact summary;
    summary.decisions = QList<SummaryArtifact::QuotedItem> {
        { u" Ship Friday "_s, u"We ship Friday."_s, u"Speaker 2"_s, u"12:04"_s },
        { u"Keep the price"_s, u""_s, u""_s, u""_s },
        { u"Hire"_s, u"  "_s, std::nullopt, u"00:41"_s },
        { u"Ship Friday "_s, std::nullopt, u"Speaker 2"_s, std::nullopt },
    };
    // The leading number is the row's position in the artefact. Speaker and time are joined by a
    // comma only when both are there: row 2 has just "00:41" and row 3 just "Speaker 2", while row
    // 1 has two empty strings and ends up with no attribution.
    const QList<RecapModel::Decision> expected {
        { 0, u" Ship Friday "_s, u"We ship Friday."_s, u"Speaker 2, 12:04"_s },
        { 1, u"Keep the price"_s, std::nullopt, std::nullopt },
        { 2, u"Hire"_s, u"  "_s, u"00:41"_s },
        { 3, u"Ship Friday "_s, std::nullopt, u"Speaker 2"_s },
    };
    EXPECT_EQ(RecapModel::decisions(summary), expected);
    EXPECT_TRUE(RecapModel::decisions(SummaryArtifact {}).isEmpty());
}

// Four entries give two paragraphs, because the empty one and the lone line break vanish after
// trimming. The decision is added to show that only the tldr lines feed this list.
TEST(RecapModel, summaryParagraphsAreTheTrimmedNonBlankLines)
{
    SummaryArtifact summary;
    summary.tldr = { u"  First. "_s, u""_s, u"\n"_s, u"Second\t"_s };
    summary.decisions = QList<SummaryArtifact::QuotedItem> { { u"not a paragraph"_s } };
    EXPECT_EQ(RecapModel::summaryParagraphs(summary), QStringList({ u"First."_s, u"Second"_s }));
}

// Rows are neither merged nor reordered: both "Send deck" actions survive, and ids 0, 1 and 2 are
// what tell equal tasks apart. A tracked flag of nullopt or false reads as not filed; only true
// reads as tracked. The lower-case "[owner?]" is taken as a name, since the marker match is
// case-sensitive here too.
TEST(RecapModel, commitmentsFollowTheArtefactsRowsOneEach)
{
    using Filed = RecapModel::Commitment::Filed;
    SummaryArtifact summary;
    summary.actions = QList<SummaryArtifact::Action> {
        { u"Send deck"_s, u" [OWNER?] "_s, u"[DUE?] (suggest: Friday)"_s, std::nullopt },
        { u"Send deck"_s, u"  Ops team\n"_s, u" May 3 "_s, false },
        { u"Book room"_s, u"[owner?]"_s, std::nullopt, true },
    };
    const QList<RecapModel::Commitment> expected {
        { 0, u"Send deck"_s, Owner::unassigned(), Due::suggested(u"Friday"_s), Filed::notFiled },
        { 1, u"Send deck"_s, Owner::person(u"Ops team"_s), Due::stated(u"May 3"_s), Filed::notFiled },
        { 2, u"Book room"_s, Owner::person(u"[owner?]"_s), Due::unset(), Filed::tracked },
    };
    const QList<RecapModel::Commitment> fromSummary = RecapModel::commitments(StructuredArtifact::summary(summary));
    EXPECT_EQ(fromSummary, expected);
    EXPECT_EQ(RecapModel::unfiledCount(fromSummary), 2);

    // A tasks artefact goes through the same function as a summary. "Call vendor" sets neither
    // owner nor tracked, so it comes out unassigned and is the one row counted as unfiled.
    TasksArtifact tasks;
    tasks.items = { { .task = u"Draft memo"_s, .owner = u"Dana"_s, .tracked = true }, { .task = u"Call vendor"_s } };
    const QList<RecapModel::Commitment> fromTasks = RecapModel::commitments(StructuredArtifact::tasks(tasks));
    // The size is asserted, not just expected, because the at() calls below need two rows to
    // exist.
    ASSERT_EQ(fromTasks.size(), 2);
    EXPECT_EQ(fromTasks.at(0).id, 0);
    EXPECT_EQ(fromTasks.at(1).id, 1);
    EXPECT_EQ(fromTasks.at(1).whose, Owner::unassigned());
    EXPECT_EQ(RecapModel::unfiledCount(fromTasks), 1);

    // No artefact at all and a summary without actions both give an empty list, so a caller need
    // not tell them apart.
    EXPECT_TRUE(RecapModel::commitments(std::nullopt).isEmpty());
    EXPECT_TRUE(RecapModel::commitments(StructuredArtifact::summary({})).isEmpty());
}

// Seconds are cut down to whole minutes, never rounded up: 3599 is 59 minutes and a bit, so it
// reads "59 min". A zero part is left out, so 7200 is "2 hr" with no minutes. NaN and negative
// lengths fall into the "under a minute" phrase. The ceiling of 35791394 hr 7 min is 35791394 × 60
// + 7 = 2147483647 minutes, the largest 32-bit signed integer.
TEST(RecapStyle, durationsReadInWholeMinutesAndNeverFail)
{
    const struct
    {
        double seconds;
        QString expected;
    } cases[] = {
        { 59.9, u"under a minute"_s },
        { 60, u"1 min"_s },
        { 3599, u"59 min"_s },
        { 3600, u"1 hr"_s },
        { 3660, u"1 hr 1 min"_s },
        { 5400, u"1 hr 30 min"_s },
        { 7200, u"2 hr"_s },
        { -30, u"under a minute"_s },
        { std::nan(""), u"under a minute"_s },
        { -std::numeric_limits<double>::infinity(), u"under a minute"_s },
        // Beyond what a count of minutes holds: the largest count, not undefined behaviour.
        { std::numeric_limits<double>::infinity(), u"35791394 hr 7 min"_s },
        { 1e300, u"35791394 hr 7 min"_s },
    };
    for (const auto &row : cases)
        EXPECT_EQ(RecapStyle::durationPhrase(row.seconds), row.expected) << row.seconds;
}

// Prompts are looked up by exact id, and the first match wins: "Summary" with a capital is passed
// over, and "Summarize" is used instead of the later "Second". The order of the list does not set
// the order in the sentence, since the summary title comes first although the tasks prompt is
// listed before it.
TEST(RecapStyle, emptyStateHintNamesTheSummaryAndTaskPrompts)
{
    const auto prompt = [](const QString &id, const QString &title) {
        QuickPrompt made;
        made.id = id;
        made.title = title;
        return made;
    };
    EXPECT_EQ(RecapStyle::emptyStateHint({}), u"Run a prompt or a prompt and the recap fills in from the answer."_s);
    EXPECT_EQ(RecapStyle::emptyStateHint({ prompt(u"tasks"_s, u"Action items"_s), prompt(u"Summary"_s, u"Other"_s),
                  prompt(u"summary"_s, u"Summarize"_s), prompt(u"summary"_s, u"Second"_s) }),
        u"Run Summarize or Action items and the recap fills in from the answer."_s);
    // The words "a prompt" stand in for an id that was not found, so their absence shows that the
    // built-in list still holds both ids. Renaming either id there would fail here.
    const QString builtIn = RecapStyle::emptyStateHint(QuickPrompts::all());
    EXPECT_FALSE(builtIn.contains(u"a prompt"_s)) << builtIn.toStdString();
}

// An empty title is dropped together with its separator, while a title of two spaces is kept as it
// is. The length uses the same minute phrase as above: 2520 seconds is 42 minutes.
TEST(RecapStyle, metaLineAndTableTexts)
{
    const QDateTime ended(QDate(2026, 3, 2), QTime(14, 5));
    EXPECT_EQ(RecapStyle::metaLine(u"Pricing sync"_s, 2520, ended), u"Pricing sync · 42 min · ended 14:05"_s);
    EXPECT_EQ(RecapStyle::metaLine(QString(), 30, ended), u"under a minute · ended 14:05"_s);
    EXPECT_EQ(RecapStyle::metaLine(u"  "_s, 30, ended), u"   · under a minute · ended 14:05"_s);

    using Filed = RecapModel::Commitment::Filed;
    // Five tracked rows start with no note at all rather than a note saying 0; marking rows 1 and
    // 3 as not filed then raises the count to 1 and 2.
    QList<RecapModel::Commitment> rows(5, RecapModel::Commitment { .filed = Filed::tracked });
    EXPECT_EQ(RecapStyle::unfiledNote(rows), std::nullopt);
    rows[1].filed = Filed::notFiled;
    EXPECT_EQ(RecapStyle::unfiledNote(rows), u"1 with nowhere to live yet"_s);
    rows[3].filed = Filed::notFiled;
    EXPECT_EQ(RecapStyle::unfiledNote(rows), u"2 with nowhere to live yet"_s);

    EXPECT_EQ(RecapStyle::ownerText(Owner::unassigned()), u"Unassigned"_s);
    EXPECT_EQ(RecapStyle::ownerText(Owner::person(u"Dana"_s)), u"Dana"_s);
    EXPECT_EQ(RecapStyle::dueText(Due::stated(u"May 3"_s)), u"May 3"_s);
    EXPECT_EQ(RecapStyle::dueText(Due::suggested(u"Friday"_s)), u"suggested Friday"_s);
    EXPECT_EQ(RecapStyle::dueText(Due::unset()), u"No date"_s);
}

// The optional flag picks the first line: true for the whole-file pass, false for the live
// transcript, and nullopt for no such line. The line about the audio follows it, so with nullopt
// it stands at index 0.
TEST(RecapStyle, provenanceFollowsThePassAndTheEnginesThatTranscribed)
{
    using Line = RecapStyle::ProvenanceLine;
    const Line onDevice { u"laptopcomputer"_s,
        u"Audio was transcribed on this computer. Answers were not — they went to the model you chose."_s };
    const Line whole { u"checkmark.seal"_s, u"Read the whole-file transcription, not the live chunks."_s };
    const Line live { u"clock"_s, u"Read the live transcript — the whole-file pass had not finished."_s };
    const RecapStyle::AudioRoutes local { .onDevice = true };
    EXPECT_EQ(RecapStyle::provenance(std::nullopt, local), QList<Line> { onDevice });
    EXPECT_EQ(RecapStyle::provenance(true, local), QList<Line>({ whole, onDevice }));
    EXPECT_EQ(RecapStyle::provenance(false, local), QList<Line>({ live, onDevice }));

    // Local engines only set the onDevice flag, however often they occur. Services are listed by
    // first appearance without repeats, so deepgram, local, whisper, deepgram gives Deepgram and
    // then OpenAI.
    EXPECT_EQ(RecapStyle::audioRoutes({ TranscriptionEngine::local, TranscriptionEngine::local }), local);
    EXPECT_EQ(RecapStyle::audioRoutes({ TranscriptionEngine::deepgram, TranscriptionEngine::local,
                  TranscriptionEngine::whisper, TranscriptionEngine::deepgram }),
        (RecapStyle::AudioRoutes { .onDevice = true, .services = { u"Deepgram"_s, u"OpenAI"_s } }));

    // Leaving onDevice out means no local part, so the sentence names just the service. With both
    // routes set, the wording changes to "partly on this computer and partly by".
    const QList<Line> cloud = RecapStyle::provenance(std::nullopt, { .services = { u"Deepgram"_s } });
    ASSERT_EQ(cloud.size(), 1);
    EXPECT_EQ(cloud.at(0).text, u"Audio was transcribed by Deepgram. Answers went to the model you chose."_s);
    const QList<Line> mixed
        = RecapStyle::provenance(std::nullopt, { .onDevice = true, .services = { u"Deepgram"_s, u"OpenAI"_s } });
    EXPECT_EQ(mixed.at(0).text,
        u"Audio was transcribed partly on this computer and partly by Deepgram and OpenAI. Answers went to the model "
        "you chose."_s);
}

} // namespace VELMORA_UNITY_ID
