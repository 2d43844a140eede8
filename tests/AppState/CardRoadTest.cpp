// The card road on a real store: the settling pen the line admission advances, admission,
// covering and the journal's owner.

#include "AppState/CardRoad/CardRoad.h"
#include "AI/BlindSpotDismissalJournal.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"

#include <QFile>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A fixed UTC instant from which the line and covering times are counted, so the expectations
// don't depend on the machine's clock or time zone.
const QDateTime cardRoadT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The shared journal's newest line.
QByteArray cardRoadLastJournalLine()
{
    // The name is dereferenced without a check, so the journal must have a file by the time a test
    // calls this.
    QFile file(*BlindSpotDismissalJournal::shared().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimming takes off the final line feed; without it the split would end in an empty element
    // and last() would return that instead of the newest record. An empty file still splits into
    // one empty element, so last() has something to return.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return lines.last();
}

// Searches the whole file, older records included, so the title has to be unique to the test for a
// match to prove anything.
bool cardRoadJournalHas(const QString &event, const QString &title)
{
    QFile file(*BlindSpotDismissalJournal::shared().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The field is matched as raw bytes with no space after the colon, not parsed. The title is
    // compared raw too, so it must hold no character that would be written escaped.
    const QByteArray eventField = QByteArray("\"event\":\"") + event.toUtf8() + '"';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.contains(eventField) && line.contains(title.toUtf8()))
            return true;
    return false;
}

// The default kind goes straight to the list; a question waits in the pen while the store records,
// so a test must ask for that kind by name.
Suggestion roadCard(const QString &title, SuggestionKind kind = SuggestionKind::risk)
{
    return Suggestion { .title = title, .detail = u"Nobody said."_s, .kind = kind };
}

QStringList roadTitles(const QList<Suggestion> &cards)
{
    QStringList titles;
    for (const Suggestion &card : cards)
        titles.append(card.title);
    return titles;
}

// Starts each test on a freshly built store that is recording in English. Cards go in through
// road(), transcript lines through say(), and the effects are read back from the list, the unseen
// ids, the pen and the posted announcements.
class CardRoadStore : public StoreFixture
{
protected:
    CardRoadStore() { build(); }
    // Can be called again in the middle of a test: the new store starts with an empty list, while
    // `posted` and the line counter belong to the fixture and carry on.
    void build(std::function<bool()> active = {})
    {
        AppStateDependencies dependencies;
        // Left empty by default, and an empty function lets announcements through. A test that
        // wants the app frontmost passes one that returns true.
        dependencies.applicationIsActive = std::move(active);
        dependencies.blindSpotNotificationPoster = [this](const QList<Suggestion> &cards, const QString &title) {
            posted.append({ cards, title });
        };
        rebuildStore(std::move(dependencies));
        UserDefaults::standard().setBool(QString(Config::Keys::deduplicate), false);
        // Set again on every build, since announcements and the waiting of questions both depend
        // on the recording status.
        seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
        seam::setActiveSessionLanguage(*state, u"en"_s);
    }
    appstate::CardRoad &road() { return state->cardRoad(); }
    const QList<Suggestion> &listed() const { return state->assistant().suggestions.value(); }
    const QSet<QUuid> &unseen() const { return state->assistant().signalLedger.value().unseen; }
    // One line from the far side, admitted as the routing admits it; its text form is
    // "[system] " + text.
    void say(const QString &text)
    {
        // Counted before it is used, so the first line is stamped 5 seconds after the base time,
        // the second 10, and no two share a time.
        ++m_lines;
        // A failed assertion here returns from this helper and not from the test, which then runs
        // on with a line too few.
        ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, cardRoadT0.addSecs(m_lines * 5))));
    }
    // A line of 90 characters in the transcript text, counting the line feed before it.
    void sayFiller()
    {
        // The running number makes each filler line different from the last one.
        const QString words = u"line "_s + QString::number(m_lines)
            + u" we keep talking about the weather and the traffic on the way into the office today"_s;
        // Cutting to 80 keeps the length the same however many digits the number has: 80
        // characters, 9 for the "[system] " prefix and 1 for the line feed make 90.
        say(words.left(80));
    }

    struct Posted
    {
        QList<Suggestion> cards;
        QString meetingTitle;
    };
    // One entry for each announcement, not for each card, so its size counts how often the poster
    // was called.
    QList<Posted> posted;

private:
    int m_lines = 0;
};

TEST_F(CardRoadStore, questionsWaitInThePenUntilTheTalkMovesOn450CharactersAfterTheirLine)
{
    say(u"So we need to confirm the launch budget owner today"_s);
    say(u"We should go over the vendor shortlist before Friday"_s);
    const Suggestion question = roadCard(u"Who owns the migration budget?"_s, SuggestionKind::question);
    // Repeats the words of the first line. The empty window passed to the merge gives nothing to
    // compare it with, so it is penned like the other question and is caught at its release.
    const Suggestion restating = roadCard(u"Confirm the launch budget owner today?"_s, SuggestionKind::question);
    const Suggestion risk = roadCard(u"The vendor shortlist has no security review"_s);
    road().mergeSuggestions({ question, risk, restating }, QString());
    EXPECT_EQ(roadTitles(listed()), QStringList { risk.title }) << "only the questions wait";
    ASSERT_EQ(road().pen().size(), 2);
    EXPECT_EQ(road().pen().first().suggestion, question);

    // Polish rewrites the line the question was penned after: what came after it is unchanged.
    const TranscriptEntry anchor = state->recordingState().transcript.value().at(1);
    // The added text is 25 characters taken 12 times, 300 in all. If it counted as talk after the
    // questions, two fillers would bring 300 + 180 = 480 and release them; that both still wait
    // after four shows it doesn't.
    seam::replaceLine(*state, 1, anchor.replacingText(anchor.text() + u" and the new pricing page"_s.repeated(12)));
    for (int line = 0; line < 4; ++line)
        sayFiller();
    EXPECT_EQ(road().pen().size(), 2) << "360 characters since the questions";
    // The fifth filler makes 5 x 90 = 450, so reaching the distance exactly is enough.
    sayFiller();
    EXPECT_TRUE(road().pen().isEmpty()) << "450 characters";
    // The risk was listed at the merge and the question is appended at its release, which gives
    // this order.
    EXPECT_EQ(roadTitles(listed()), QStringList({ risk.title, question.title }))
        << "released, the restating question is checked against the whole transcript";
    EXPECT_TRUE(unseen().contains(question.id));
}

// The call's last scan ends after the stop, when no line will come to move the pen: its questions
// are admitted at once, after the rest of its batch, and checked against the whole call as a
// released question is.
TEST_F(CardRoadStore, theCallsLastScanAdmitsItsQuestionsAtOnceWithTheWholeCallsChecks)
{
    say(u"So we need to confirm the launch budget owner today"_s);
    say(u"We should go over the vendor shortlist before Friday"_s);
    // The status has to leave recording before the merge, as it does when a call stops.
    seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::idle));
    const Suggestion question = roadCard(u"Who owns the migration budget?"_s, SuggestionKind::question);
    const Suggestion restating = roadCard(u"Confirm the launch budget owner today?"_s, SuggestionKind::question);
    const Suggestion risk = roadCard(u"The vendor shortlist has no security review"_s);
    // The questions are put first in the batch so that the order of the list shows they were held
    // back until the risk was in. The window is empty, so the restating one can be caught by the
    // transcript alone.
    road().mergeClosingScan({ question, restating, risk }, QString());
    EXPECT_TRUE(road().pen().isEmpty());
    EXPECT_EQ(roadTitles(listed()), QStringList({ risk.title, question.title }));
    EXPECT_EQ(unseen(), (QSet<QUuid> { risk.id, question.id }));
}

TEST_F(CardRoadStore, aBatchOfTimedLinesMovesThePen)
{
    say(u"We should go over the vendor shortlist before Friday"_s);
    road().mergeSuggestions({ roadCard(u"Who owns the migration budget?"_s, SuggestionKind::question) }, QString());
    // Five lines of 90 characters in one batch: the question sees all of them at once.
    QList<TranscriptEntry> lines;
    QStringList texts;
    for (int line = 0; line < 5; ++line) {
        // Each text is 88 characters before the cut to 80, so with prefix and line feed a line
        // again counts 90, and five of them reach 450.
        const QString said = u"part "_s + QString::number(line)
            + u" of what we keep on saying about the weather and the traffic into the office today"_s;
        const QString text = said.left(80);
        texts.append(text);
        // The times run from 100 to 104 seconds after the base, later than the 5 seconds of the
        // line that say() admitted.
        lines.append(
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, cardRoadT0.addSecs(100 + line)));
    }
    // Carries the text of all five lines and the time of the first, and is passed beside them as
    // the batch's joined form.
    const TranscriptEntry summary(
        QUuid::createUuid(), TranscriptSource::system, texts.join(u' '), cardRoadT0.addSecs(100));
    ASSERT_TRUE(state->chunkRoad().admitTimedTranscriptEntries(lines, summary));
    // One line from say() and five from the batch: the summary doesn't become a transcript line of
    // its own, or there would be seven.
    EXPECT_EQ(state->recordingState().transcript.value().size(), 6);
    EXPECT_TRUE(road().pen().isEmpty());
    EXPECT_EQ(listed().size(), 1);
}

TEST_F(CardRoadStore, aQuestionWhoseLineWasRemovedCountsFromTheLineBeforeIt)
{
    say(u"We should go over the vendor shortlist before Friday"_s);
    say(u"and the echo of that from the microphone"_s);
    road().mergeSuggestions({ roadCard(u"Who owns the migration budget?"_s, SuggestionKind::question) }, QString());
    // Index 1 is the newest line when the question was penned, the one it counts from. With it
    // gone the question must neither be lost nor released early: it still waits at 360 characters
    // and goes at 450.
    seam::removeLines(*state, 1);
    for (int line = 0; line < 4; ++line)
        sayFiller();
    EXPECT_EQ(road().pen().size(), 1);
    sayFiller();
    EXPECT_TRUE(road().pen().isEmpty());
    EXPECT_EQ(listed().size(), 1);
}

TEST_F(CardRoadStore, aLineThatCoversAHeldQuestionSettlesItIntoTheJournalOnly)
{
    const QString title = u"Who owns the migration budget?"_s;
    road().mergeSuggestions({ roadCard(title, SuggestionKind::question) }, QString());
    ASSERT_EQ(road().pen().size(), 1) << "penned before the first line";
    // The line adds just 52 characters to the transcript text, far from 450, so the pen empties
    // because the line answers the question and not because the talk moved on.
    say(u"Dana owns the migration budget from now on"_s);
    EXPECT_TRUE(road().pen().isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    // Read before anything else is recorded, since the check relies on the settled question being
    // the newest record.
    const QByteArray journaled = cardRoadLastJournalLine();
    EXPECT_TRUE(journaled.contains("\"event\":\"settled\"") && journaled.contains(title.toUtf8())) << journaled.data();

    // A new call discards what is held, unjournaled.
    road().mergeSuggestions({ roadCard(u"Which region ships first?"_s, SuggestionKind::question) }, QString());
    state->workspace().resetForNewRecording(std::nullopt, false, false);
    EXPECT_TRUE(road().pen().isEmpty());
}

TEST_F(CardRoadStore, admissionDropsRestatementsKnownAndDismissedTitlesAndNearDuplicates)
{
    // Listed first and then dismissed, so that its title is held back by the dismissal and not by
    // a card still in the list.
    const Suggestion dismissed = roadCard(u"Launch date slipped"_s);
    road().mergeSuggestions({ dismissed }, QString());
    state->promptRuns().dismissSuggestion(dismissed.id);

    const QString window = u"[mic] we need to confirm the launch budget owner today"_s;
    const QList<Suggestion> batch {
        roadCard(u"Confirm the launch budget owner"_s), // restates the window
        roadCard(u"  Pricing  Page\nOwner "_s),
        roadCard(u"pricing page owner"_s), // the same key as the one before
        roadCard(u"LAUNCH   date slipped"_s), // dismissed this call
        roadCard(u"Vendor contract renewal date risk"_s),
        roadCard(u"Risk on the vendor contract renewal date"_s), // a near duplicate
    };
    road().mergeSuggestions(batch, window);
    // Of two titles with the same key, or two near duplicates, the earlier one stays. The key
    // folds case and white space for the comparison alone: the listed title keeps its own spaces
    // and line feed.
    EXPECT_EQ(roadTitles(listed()), QStringList({ batch[1].title, batch[4].title }));
    EXPECT_EQ(unseen(), (QSet<QUuid> { batch[1].id, batch[4].id }));

    // Without a window the restatement check is off; the keys and suppression still apply.
    road().mergeSuggestions({ batch[0], roadCard(u"pricing page owner"_s) }, QString());
    // The card dropped as a restatement is now admitted, so that drop left no lasting suppression
    // behind. The pricing title is still refused because its key is in the list.
    EXPECT_EQ(roadTitles(listed()), QStringList({ batch[1].title, batch[4].title, batch[0].title }));
}

TEST_F(CardRoadStore, theListKeepsTwelveCardsSparingUnseenOnesAndPrunesTheLedger)
{
    QList<Suggestion> cards;
    for (int i = 0; i < 12; ++i)
        cards.append(roadCard(u"Seen card about topic "_s + QChar(u'a' + i)));
    // Put in the list directly, which leaves no unseen mark on them, so they count as seen cards
    // that may give way.
    seam::setSuggestions(*state, cards);
    // An id that belongs to no listed card, to show that a merge clears such entries from the
    // ledger.
    const QUuid stray = QUuid::createUuid();
    seam::setSignalLedger(*state, SignalSeenLedger { { stray } });

    // Questions only: nothing is admitted, and the ledger still keeps only listed cards.
    road().mergeSuggestions({ roadCard(u"Who decides?"_s, SuggestionKind::question) }, QString());
    EXPECT_TRUE(unseen().isEmpty());

    const Suggestion fresh = roadCard(u"Nobody checked the data retention terms"_s);
    road().mergeSuggestions({ fresh }, QString());
    ASSERT_EQ(listed().size(), 12);
    // Twelve cards and one more make thirteen, so one has to go: cards[0] leaves and cards[1]
    // moves to the front.
    EXPECT_EQ(listed().first().id, cards[1].id) << "the oldest seen card goes";
    EXPECT_EQ(listed().last(), fresh);
    EXPECT_EQ(unseen(), QSet<QUuid> { fresh.id });
}

TEST_F(CardRoadStore, newCardsAreAnnouncedOnlyWhileRecordingInTheBackground)
{
    seam::setMeetingTitle(*state, u"Vendor review"_s);
    const Suggestion first = roadCard(u"Nobody owns the vendor exit plan"_s);
    // The second title differs in case alone and so has the same key; it is dropped before the
    // announcement is put together.
    road().mergeSuggestions({ first, roadCard(u"nobody owns the vendor exit plan"_s) }, QString());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].cards, QList { first }) << "this admission's accepted cards only";
    EXPECT_EQ(posted[0].meetingTitle, u"Vendor review"_s);

    road().mergeSuggestions({ first }, QString());
    EXPECT_EQ(posted.size(), 1) << "every card dropped";

    seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::paused));
    // Here and in the cases below the title is new, so a missing announcement comes from the
    // condition under test and not from a dropped card.
    road().mergeSuggestions({ roadCard(u"The contract renewal has no owner"_s) }, QString());
    EXPECT_EQ(posted.size(), 1) << "paused";

    seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
    UserDefaults::standard().setBool(QString(Config::Keys::blindSpotText), false);
    road().mergeSuggestions({ roadCard(u"The hiring plan lacks a budget"_s) }, QString());
    EXPECT_EQ(posted.size(), 1) << "notifications switched off";
    // Switched back on before the last case, or the switch would explain the silence there instead
    // of the frontmost app.
    UserDefaults::standard().setBool(QString(Config::Keys::blindSpotText), true);

    build([] { return true; });
    road().mergeSuggestions({ roadCard(u"The launch checklist skips security"_s) }, QString());
    EXPECT_EQ(posted.size(), 1) << "the app is frontmost";
    // The rebuilt store began with an empty list, so this one card shows that admission went ahead
    // and just the announcement was withheld.
    EXPECT_EQ(listed().size(), 1);
}

TEST_F(CardRoadStore, coveredCardsCloseOnceByTitleKeyOrByTheUser)
{
    const Suggestion owner = roadCard(u"Budget owner unclear"_s);
    // The random part makes the title unique, so the later search of the shared journal can't
    // match a record left by another run.
    const Suggestion vendor = roadCard(u"Vendor exit plan missing "_s + QUuid::createUuid().toString());
    const Suggestion hiring = roadCard(u"Hiring plan lacks budget"_s);
    road().mergeSuggestions({ owner, vendor, hiring }, QString());
    const QDateTime at = cardRoadT0.addSecs(60);

    // Titles are matched by key, so the spaced, tabbed and upper-case form finds the same card as
    // the plain one. An item that matches no card has no effect.
    road().markSuggestionsCovered(
        { { u"  BUDGET   owner\tunclear "_s, u"first"_s }, { u"budget owner unclear"_s, u"  Dana owns it  "_s },
            { u"Hiring plan lacks budget"_s, u"   "_s }, { u"Not listed"_s, std::nullopt } },
        at);
    EXPECT_EQ(listed()[0].coveredAt, at);
    EXPECT_EQ(listed()[0].coveredEvidence, u"Dana owns it"_s) << "the later item's evidence, trimmed";
    EXPECT_FALSE(listed()[1].coveredAt);
    EXPECT_EQ(listed()[2].coveredAt, at);
    EXPECT_EQ(listed()[2].coveredEvidence, std::nullopt) << "blank evidence";
    // Covering a card also takes it off the unseen ids, which leaves just the card that no item
    // named.
    EXPECT_EQ(unseen(), QSet<QUuid> { vendor.id });

    road().markSuggestionsCovered({ { owner.title, u"again"_s } }, at.addSecs(5));
    EXPECT_EQ(listed()[0].coveredAt, at) << "covered once";

    road().markSuggestionCovered(vendor.id, at.addSecs(9));
    EXPECT_EQ(listed()[1].coveredAt, at.addSecs(9));
    EXPECT_TRUE(unseen().isEmpty());
    EXPECT_TRUE(cardRoadJournalHas(u"covered"_s, vendor.title));
    // Compared as a whole list, so neither covering the card again at a later time nor an unknown
    // id may change anything in it.
    const QList<Suggestion> before = listed();
    road().markSuggestionCovered(vendor.id, at.addSecs(20));
    road().markSuggestionCovered(QUuid::createUuid(), at);
    EXPECT_EQ(listed(), before);
}

TEST_F(CardRoadStore, onDeviceCardsTakeTheSameRoad)
{
    // The first two lines give different amounts for the same budget, which makes the
    // contradiction card; the third asks a question that the chatter after it doesn't answer.
    QString transcript = u"[system] The migration budget is $40k\n[mic] Our migration budget is now $45k\n"
                         u"[mic] Who will own the vendor migration plan?\n"_s;
    for (int i = 0; i < 6; ++i)
        transcript += u"[system] unrelated chatter "_s + QString::number(i) + u'\n';
    // The transcript is passed as text and no line is admitted to the store, so nothing moves the
    // pen between the two cycles.
    road().mergeLocalBlindSpots(transcript);
    road().mergeLocalBlindSpots(transcript);
    EXPECT_EQ(roadTitles(listed()), QStringList { u"budget migration was given as $40k and $45k"_s })
        << "rebuilt every cycle, admitted once";
    // The list refuses the repeated card at the merge, but the pen takes the same question twice:
    // repeats aren't filtered on the way in.
    ASSERT_EQ(road().pen().size(), 2) << "the question waits in the pen each cycle";
    EXPECT_EQ(
        road().pen().first().suggestion.title, u"No answer came back to: Who will own the vendor migration plan?"_s);
}

TEST_F(CardRoadStore, theJournalFollowsTheSignedInAccountAndSignOutPurgesIt)
{
    // One journal shared by the process, which outlives the store; the sign-out below leaves it
    // without an owner again.
    BlindSpotDismissalJournal &journal = BlindSpotDismissalJournal::shared();
    signIn(account(u"card-road-user"_s));
    road().followJournalAccount();
    ASSERT_TRUE(journal.owner());
    // Copied while the account owns the journal, since the name is needed after the sign-out to
    // look for the old file.
    const QString accountFile = *journal.fileName();
    // Writing a record makes sure the file exists; otherwise its absence at the end would prove
    // nothing.
    journal.record(u"asked"_s, u"Account card"_s, u"risk"_s);
    ASSERT_TRUE(QFile::exists(accountFile));

    signOut();
    road().followJournalAccount();
    EXPECT_EQ(journal.owner(), std::nullopt);
    EXPECT_FALSE(QFile::exists(accountFile));
}

} // namespace

} // namespace VELMORA_UNITY_ID
