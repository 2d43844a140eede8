/*
 * Checks the three texts drawn from a conversation: the transcript put into a prompt, the
 * clipboard copy and the exported answer. The tests place transcript entries, archived exchanges
 * and the live answer directly into the state, then read the results from the conversation and the
 * export part. The clipboard is the more generous of the two outputs, since it keeps partial text
 * and failure messages, while an export takes finished answers only.
 */
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/Conversation/Conversation.h"
#include "AppStateTestFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Adds a way to fill the transcript to a wanted size, so the cut can be tested against a known
// budget.
class AnswerExport : public StoreFixture
{
protected:
    // Lines of about 60 characters, each naming its number.
    void fillTranscript(qsizetype characters)
    {
        QList<TranscriptEntry> entries;
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        for (int i = 0; characters > 0; ++i) {
            entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"line %1 of the discussion about the rollout"_s.arg(i), at.addSecs(i)));
            // Counts each entry as the transcript prints it: prefix, text and line break. Entry 0
            // has 42 characters of text, 9 of prefix and 1 for the break, so it takes 52 off the
            // count.
            characters -= QString(u"[system] "_s + entries.last().text()).size() + 1;
        }
        seam::setTranscript(*state, entries);
    }
};

TEST_F(AnswerExport, aLongTranscriptWithADigestIsCutToTheDigestAndARecentTailFromALineStart)
{
    fillTranscript(30'000);
    const QString whole = state->conversation().transcriptText();
    ASSERT_GE(whole.size(), 30'000);
    // The budget alone does not shorten anything. Without a digest to stand in for the older part,
    // all 30,000 characters are kept.
    EXPECT_EQ(state->conversation().promptTranscript(12'000), whole) << "no digest yet: everything";

    seam::setCallDigest(*state, u"  Budget agreed; rollout open.  "_s);
    const QString cut = state->conversation().promptTranscript(12'000);
    const QString head = u"Call so far (rolling digest of earlier discussion):\nBudget agreed; rollout open.\n\n"
                         u"Recent transcript (verbatim):\n"_s;
    // The digest appears trimmed between two fixed headings, and the verbatim tail is whatever
    // follows them.
    ASSERT_TRUE(cut.startsWith(head));
    const QString tail = cut.mid(head.size());
    // The limit covers headings, digest and tail together, not just the tail.
    EXPECT_LE(cut.size(), 12'000);
    EXPECT_TRUE(whole.endsWith(tail));
    EXPECT_TRUE(whole.contains(u"\n"_s + tail)) << "the tail begins at a line start";

    // A digest of 20,000 characters is larger than the whole budget, yet it must not crowd out the
    // recent lines.
    seam::setCallDigest(*state, QString(20'000, u'd'));
    const QString longDigest = state->conversation().promptTranscript(12'000);
    // The marker is 12 characters long with its line break, so subtracting its position and 12
    // from the size leaves the length of the tail.
    EXPECT_GE(longDigest.size() - longDigest.indexOf(u"(verbatim):\n"_s) - 12, 1'900) << "a tail survives";
    EXPECT_EQ(state->conversation().promptTranscript(1'000'000), whole) << "within the budget: everything";
}

// Mixes every outcome in one history to show what is copied and, separately, what may be exported.
TEST_F(AnswerExport, theClipboardShowsArchivedExchangesAndTheLiveAnswerOrItsFailure)
{
    EXPECT_FALSE(state->conversation().hasContent());
    AIExchange kept;
    kept.prompt = u"  Who owns it? "_s;
    kept.answer = u"Dana."_s;
    kept.status = AIExchangeStatus::succeeded;
    AIExchange failed = kept;
    failed.status = AIExchangeStatus::failed;
    // An answer that is just an error text has nothing worth copying, so this exchange is left out
    // together with its prompt.
    failed.answer = u"Error: the model refused"_s;
    // Cut short after some of its text: the feed keeps that text, and so does the copy.
    AIExchange partial = kept;
    partial.status = AIExchangeStatus::failed;
    partial.answer = u"Dana, until"_s;
    AIExchange unprompted = kept;
    unprompted.prompt = QString();
    unprompted.answer = u"Notes."_s;
    seam::setAIHistory(*state, QList<AIExchange> { kept, failed, partial, unprompted });
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::prompt, u"And the date?"_s);
    // The error text in the live answer is not copied; the message of the assistant failure takes
    // its place.
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"Error: no answer"_s);
    seam::setAssistantFailure(
        *state, AssistantFailure { u"The backend is busy."_s, true, AssistantFailure::RetryRoute::lastAssistantRun() });

    EXPECT_TRUE(state->conversation().hasContent());
    EXPECT_EQ(state->conversation().dialogClipboardText(),
        u"Who owns it?\n\nDana.\n\n---\n\nWho owns it?\n\nDana, until\n\n---\n\nNotes.\n\n---\n\nAnd the date?\n\nThe "
        u"backend is busy."_s);
    EXPECT_FALSE(state->answerExport().liveExportableAnswer()) << "an error is not exportable";
    EXPECT_TRUE(state->answerExport().canExportAssistantAnswer()) << "an archived answer is";
    // Streaming blocks the export even though a succeeded answer is in the history.
    seam::setAnswerStreaming(*state, true);
    EXPECT_FALSE(state->answerExport().canExportAssistantAnswer());
    seam::setAnswerStreaming(*state, false);
    // The partial answer was copied above, but its failed status keeps it out of an export.
    seam::setAIHistory(*state, QList<AIExchange> { failed, partial });
    EXPECT_FALSE(state->answerExport().canExportAssistantAnswer());
    // A live answer with real text can be exported again, and it is trimmed first.
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u" Friday. "_s);
    EXPECT_EQ(state->answerExport().liveExportableAnswer(), u"Friday."_s);
    EXPECT_TRUE(state->answerExport().canExportAssistantAnswer());
}

// An earlier answer a newer question stopped stays in the feed, but is never exported as a
// finished answer.
TEST_F(AnswerExport, anAnswerStoppedByANewerQuestionIsNeverExportedAsFinished)
{
    AIExchange whole;
    whole.id = QUuid::createUuid();
    whole.prompt = u"Who owns it?"_s;
    whole.answer = u"Dana owns the review."_s;
    whole.status = AIExchangeStatus::succeeded;
    AIExchange stopped = whole;
    stopped.id = QUuid::createUuid();
    stopped.prompt = u"And pricing?"_s;
    stopped.answer = u"Annual stays at the current price; monthly goes up by"_s;
    stopped.status = AIExchangeStatus::superseded;

    seam::setAIHistory(*state, QList<AIExchange> { stopped });
    EXPECT_FALSE(state->answerExport().canExportAssistantAnswer());

    // The export goes back past the newest exchange to the last finished one.
    seam::setAIHistory(*state, QList<AIExchange> { whole, stopped });
    EXPECT_TRUE(state->answerExport().canExportAssistantAnswer());
    const AssistantAnswerDocument document
        = state->answerExport().prepareCurrentAnswerExport(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(document.answer, whole.answer);
    // The stopped answer is not added as an earlier exchange either.
    EXPECT_TRUE(document.earlierExchanges.isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
