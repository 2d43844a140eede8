/*
 * Exercises the cards the assistant raises during a call: asking about one, retrying a failed
 * answer, dismissing one, and packing one into a hand-off for research. A test puts cards and
 * their unseen marks into the store, calls the prompt-run or answer-run methods, then reads back
 * the last run's inputs, the ledger of unseen cards and the journal file. A card's id ties these
 * together: the hand-off carries it as the finding id, and the ledger holds it until the card is
 * asked about or dismissed. The journal is shared, so each card's title is unique.
 */
#include "AI/BlindSpotDismissalJournal.h"
#include "AI/PromptResearchSession.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/Research/Research.h"
#include "AppStateTestFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"

#include <QFile>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Whether the shared journal holds a line with `event` for `title` (titles here are unique).
bool journalHas(const QString &event, const QString &title)
{
    // The journal is read back from disk as raw lines. A file that cannot be opened counts as
    // holding no such line, so a negative check also passes when nothing has been written yet.
    QFile file(*BlindSpotDismissalJournal::shared().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Both quotes around the value are part of the match, so "asked" cannot match a longer event
    // name that starts the same way.
    const QByteArray eventField = QByteArray("\"event\":\"") + event.toUtf8() + '"';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.contains(eventField) && line.contains(title.toUtf8()))
            return true;
    return false;
}

// The random UUID in the title keeps a journal line from an earlier test or case from satisfying a
// later check. It also contains nothing that JSON would escape, so the title can be searched for
// as plain bytes.
Suggestion card(SuggestionKind kind, const QString &detail = u"Nobody said who signs."_s)
{
    return Suggestion {
        .title = u"Budget owner "_s + QUuid::createUuid().toString(QUuid::WithoutBraces), .detail = detail, .kind = kind
    };
}

class SignalCards : public StoreFixture
{
protected:
    // Replaces both the listed cards and the whole ledger, so unseen marks left by a previous list
    // do not carry over.
    void list(const QList<Suggestion> &cards)
    {
        seam::setSuggestions(*state, cards);
        SignalSeenLedger ledger;
        for (const Suggestion &listed : cards)
            ledger.unseen.insert(listed.id);
        seam::setSignalLedger(*state, ledger);
    }
    // What the store asked last: the answer run keeps it with its card's hand-off for a retry.
    const std::optional<AppStateAssistantState::AssistantRunInputs> &asked() const
    {
        // This is a reference into the live store, so it shows the newest run. Tests reset the
        // stored run to nullopt when they need to prove that a later call did or did not set it.
        return state->assistant().lastAssistantRun;
    }
};

TEST_F(SignalCards, askingAboutACardRunsItsQuestionWithItsEvidenceUnderItsKindsPrompt)
{
    // A hypothesis with both a claim and a cheap test gets a prompt composed from the two. The
    // second hypothesis lacks the test and falls back to the plain echo, though its prompt id is
    // the same.
    Suggestion hunch = card(SuggestionKind::hypothesis);
    hunch.claim = u"The budget is already spent"_s;
    hunch.cheapTest = u"Ask what is left this quarter"_s;
    Suggestion untestable = card(SuggestionKind::hypothesis);
    untestable.claim = u"The budget is already spent"_s;
    struct Case
    {
        const char *name;
        Suggestion card;
        QString promptID;
        std::optional<QString> prompt; // the echo when absent
    };
    const Case cases[] = {
        { "a question", card(SuggestionKind::question), u"whattoask"_s, std::nullopt },
        { "a risk", card(SuggestionKind::risk), u"risks"_s, std::nullopt },
        { "missing information", card(SuggestionKind::missingInfo), u"factcheck"_s, std::nullopt },
        { "advice", card(SuggestionKind::advice), u"advice"_s, std::nullopt },
        { "a testable hypothesis", hunch, u"factcheck"_s,
            u"Pressure-test this read on the call: The budget is already spent\n\nThe proposed way to settle it: Ask "
            u"what is left this quarter\n\nIs the read supported by what has actually been said? If so, sharpen the "
            u"question. If not, say what would change your mind."_s },
        { "a hypothesis without a cheap test", untestable, u"factcheck"_s, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, the run left by the previous case would satisfy the assertion that
        // something was asked.
        seam::setLastAssistantRun(*state, std::nullopt);
        // The second card is never asked about. It shows that asking clears one unseen mark and
        // not the whole ledger.
        const Suggestion other = card(SuggestionKind::advice);
        list({ c.card, other });
        // Starting on another tab makes the switch to chat observable in each case.
        seam::setCopilotTab(*state, CopilotTab::headsUps);

        state->promptRuns().askSuggestion(c.card);
        ASSERT_TRUE(asked());
        const QString echo = c.card.title + u" — "_s + c.card.detail;
        EXPECT_EQ(asked()->echo, echo);
        // For the testable hypothesis, the prompt sent differs from the echo, which is still the
        // title and detail joined by a dash.
        EXPECT_EQ(asked()->prompt, c.prompt.value_or(echo));
        EXPECT_EQ(asked()->promptID, c.promptID);
        ASSERT_TRUE(asked()->handoff);
        EXPECT_EQ(asked()->handoff->callID, state->contextState().currentSessionID);
        EXPECT_EQ(asked()->handoff->findingID, c.card.id);
        ASSERT_TRUE(state->research().session());
        EXPECT_EQ(state->research().session()->handoff, asked()->handoff) << "the research pass gets the card";
        // The run is ended here so that the next case does not start while an answer is still in
        // progress.
        state->conversation().stopAnswer();
        EXPECT_EQ(state->assistant().signalLedger.value().unseen, QSet<QUuid> { other.id });
        EXPECT_EQ(state->navigation().copilotTab().value(), CopilotTab::chat);
        EXPECT_EQ(state->assistant().suggestions.value().size(), 2) << "asking keeps the card";
        EXPECT_TRUE(journalHas(u"asked"_s, c.card.title));
    }
}

TEST_F(SignalCards, aCardWithoutDetailOrNoLongerListedOrOfAnotherCall)
{
    // With an empty detail, the echo is the title alone, with no trailing dash.
    const Suggestion bare = card(SuggestionKind::risk, QString());
    const Suggestion gone = card(SuggestionKind::risk);
    list({ bare });

    // The unlisted card goes first, while no run has been stored yet, so an empty result really
    // means nothing was started.
    state->promptRuns().askSuggestion(gone);
    EXPECT_FALSE(asked()) << "a card removed meanwhile is not asked about";
    EXPECT_FALSE(journalHas(u"asked"_s, gone.title));

    state->promptRuns().askSuggestion(bare);
    ASSERT_TRUE(asked());
    EXPECT_EQ(asked()->prompt, bare.title);
    EXPECT_EQ(asked()->echo, bare.title);
    EXPECT_EQ(asked()->promptID, u"risks"_s);
    state->conversation().stopAnswer();

    // A hand-off made in an earlier call never starts an answer in this one.
    BlindSpotResearchHandoff stale = state->promptRuns().blindSpotHandoff(bare);
    // The hand-off is otherwise valid for a listed card. Changing the call id alone isolates the
    // check that rejects it.
    stale.callID = QUuid::createUuid();
    seam::setLastAssistantRun(*state, std::nullopt);
    // The live answer's id is compared afterwards, because a started run could show there as well
    // as in the stored inputs.
    const std::optional<QUuid> answer = state->liveAnswer().answer().value().id;
    state->answerRun().run(bare.title, {}, std::nullopt, u"risks"_s, bare.title, {}, stale);
    EXPECT_FALSE(asked());
    EXPECT_EQ(state->liveAnswer().answer().value().id, answer);
}

// A failed answer about a card is retried only while the card is listed, with its evidence as the
// card has it now.
TEST_F(SignalCards, aRetryOfACardsAnswerLooksTheCardUpAgain)
{
    Suggestion risk = card(SuggestionKind::risk);
    list({ risk });
    state->promptRuns().askSuggestion(risk);
    // The test host's default gateway fails at once: the failure strip offers the retry.
    ASSERT_TRUE(waitUntil(
        [&] { return !state->liveAnswer().streaming().value() && state->assistant().assistantFailure.value(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value()->canRetry);

    // The id stays the same while the detail changes, so the retry finds the card but must rebuild
    // its evidence instead of reusing the first hand-off.
    risk.detail = u"The finance lead signs."_s;
    list({ risk });
    ASSERT_TRUE(state->answerRun().retryFailure());
    ASSERT_TRUE(asked() && asked()->handoff);
    EXPECT_EQ(asked()->handoff->findingID, risk.id);
    EXPECT_EQ(*asked()->handoff, state->promptRuns().blindSpotHandoff(risk))
        << "a fresh hand-off of the card as listed";
    // The second failure has to arrive before the card is removed. Otherwise the refused retry
    // below could simply mean there was no failure to retry.
    ASSERT_TRUE(waitUntil(
        [&] { return !state->liveAnswer().streaming().value() && state->assistant().assistantFailure.value(); }));

    list({});
    EXPECT_FALSE(state->answerRun().retryFailure()) << "the card is gone";
    EXPECT_TRUE(state->assistant().assistantFailure.value()) << "the failure stays";
}

TEST_F(SignalCards, dismissingJournalsOnlyACardThatWasListed)
{
    const Suggestion listed = card(SuggestionKind::advice);
    list({ listed });
    // An id that is marked unseen but has no listed card. Dismissing it clears the mark but leaves
    // no dismissed title behind.
    const QUuid stray = QUuid::createUuid();
    SignalSeenLedger ledger = state->assistant().signalLedger.value();
    ledger.unseen.insert(stray);
    seam::setSignalLedger(*state, ledger);

    state->promptRuns().dismissSuggestion(stray);
    EXPECT_EQ(state->assistant().signalLedger.value().unseen, QSet<QUuid> { listed.id });
    EXPECT_TRUE(state->promptRuns().dismissedSuggestionTitles().isEmpty());
    state->promptRuns().dismissSuggestion(listed.id);
    EXPECT_TRUE(state->assistant().suggestions.value().isEmpty());
    EXPECT_TRUE(journalHas(u"dismissed"_s, listed.title));
    EXPECT_FALSE(state->promptRuns().newestSignal());
}

TEST_F(SignalCards, theHandOffLeavesOutTheCitationsOfMutedApps)
{
    Suggestion cited = card(SuggestionKind::risk);
    OpportunityCitation fromNotes { .sourceID = u"n-1"_s,
        .excerpt = u"Budget 40k"_s,
        .providerID = u"notes"_s,
        .providerName = u"Notes"_s,
        .toolName = u"search"_s,
        .retrievedAt = 1'700'000'000 };
    // The copy differs in provider id alone and keeps the other provider's name, which is why the
    // checks below search for the id field.
    OpportunityCitation fromTracker = fromNotes;
    fromTracker.providerID = u"tracker"_s;
    cited.citations = QList<OpportunityCitation> { fromNotes, fromTracker };
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    struct Case
    {
        QStringList muted;
        bool notes;
        bool tracker;
    };
    // A muted entry takes effect with its "mcp:" prefix. In the second case, plain "notes" leaves
    // the notes citation in, while "mcp:tracker" removes the tracker one.
    const Case cases[] = {
        { {}, true, true },
        { { u"notes"_s, u"mcp:tracker"_s }, true, false },
        { { u"mcp:notes"_s, u"mcp:tracker"_s }, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.muted.join(u',').toStdString());
        UserDefaults::standard().setStringList(u"apps.muted"_s, c.muted);
        const BlindSpotResearchHandoff handoff = state->promptRuns().blindSpotHandoff(cited);
        // The flag stays true even in the last case, where both citations are left out of the
        // rendered text.
        EXPECT_TRUE(handoff.carriesGoogleData);
        EXPECT_EQ(handoff.rendered.contains(u"\"providerID\":\"notes\""_s), c.notes);
        EXPECT_EQ(handoff.rendered.contains(u"\"providerID\":\"tracker\""_s), c.tracker);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
