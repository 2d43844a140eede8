/*
 * Tests which saved calls are offered as context while a call is live. Changes of status,
 * transcript, title, listing or account lead to a new ranking, which reads words from the saved
 * files and publishes its result in the context state. Tests make such changes through the seam
 * and then call `settled()`, which waits until the pending work is done. For anything to be
 * offered, the owner of the current call has to match the account in use.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/HistorySuggestions/HistorySuggestions.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppStateTestFixture.h"
#include "Persistence/SessionStore.h"
#include "support/RunAsync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

namespace {

class HistorySuggestionsTest : public test::StoreFixture
{
protected:
    HistorySuggestionsTest()
    {
        // A folder of its own: no other test's saved calls are ranked.
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(folder.path() + u"/Sessions"_s);
        // Gives a test a way in between the reading of saved files and the use of their words.
        // `onRead` is looked up at each reading, so it can be set after the store was built.
        dependencies.hooks.pastCallReadBeforeUse = [this](QString) -> QCoro::Task<void> {
            if (onRead)
                onRead();
            co_return;
        };
        rebuildStore(std::move(dependencies));
        owner = state->accountScope().historyOwnerID();
        // The live call needs an id and the current owner; under another owner nothing would be
        // offered.
        Seam::setCurrentSessionID(*state, QUuid::createUuid());
        Seam::setCurrentSessionOwnerAccountID(*state, owner);
    }
    // The store goes before its folder.
    ~HistorySuggestionsTest() override { state.reset(); }

    SavedSession save(const QString &title, const QString &spoken, const std::optional<QString> &by)
    {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.title = title;
        call.startedAt = QDateTime::currentDateTimeUtc().addDays(-3);
        call.savedAt = call.startedAt.addSecs(600);
        call.ownerAccountID = by;
        call.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, spoken, call.startedAt) };
        state->savedCalls().sessionStore()->save(call);
        return call;
    }
    void relist()
    {
        // `save` writes the file but does not touch the listing, so a new or changed call needs
        // this reload. A failed wait ends just this helper, and the calling test goes on.
        state->savedCalls().reload();
        ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    }
    // Every change has been ranked and published.
    QList<LiveHistoryContextService::Suggestion> settled()
    {
        // Queued changes are delivered first; otherwise the state could still count as settled
        // from the ranking before.
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::waitUntil([&] { return state->historySuggestions().isSettled(); }));
        return state->contextState().liveHistorySuggestions.value();
    }
    QStringList settledTitles()
    {
        QStringList titles;
        for (const auto &suggestion : settled())
            titles << suggestion.title;
        return titles;
    }

    QTemporaryDir folder;
    QString owner;
    // Runs each time saved calls were read for a ranking, before their words are used.
    std::function<void()> onRead;
};

} // namespace

TEST_F(HistorySuggestionsTest, aLiveCallIsOfferedItsOwnersCallsRankedOnWhatTheirFilesSay)
{
    const SavedSession pricing = save(u"Vendor call"_s, u"The pricing tiers need another pass."_s, owner);
    save(u"Hiring plan"_s, u"Two engineers by June."_s, owner);
    save(u"Pricing workshop"_s, u"Pricing again."_s, u"account:someone-else"_s);
    relist();
    EXPECT_TRUE(settled().isEmpty()); // no call is live

    Seam::setStatus(*state, Status { Status::recording });
    Seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"About the pricing tiers…"_s,
            QDateTime::currentDateTimeUtc()) });
    // The listing holds no lines: the words come from the saved call's own file.
    const QList<LiveHistoryContextService::Suggestion> found = settled();
    // The hiring call shares no word with the transcript, and the workshop, which would match on
    // pricing, belongs to another account.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().sessionID, pricing.id);
    EXPECT_EQ(found.first().reason, u"Mentioned in this call · shared: pricing, tiers"_s);

    // A new title is ranked again: the hiring call matches it and now ranks first.
    Seam::setMeetingTitle(*state, u"Hiring plan"_s);
    // The transcript still matches the vendor call, so it stays in the list, behind the title
    // match.
    EXPECT_EQ(settledTitles(), (QStringList { u"Hiring plan"_s, u"Vendor call"_s }));

    // Paused is still live; idle is not.
    Seam::setStatus(*state, Status { Status::paused });
    EXPECT_EQ(settledTitles().size(), 2);
    Seam::setStatus(*state, Status { Status::idle });
    EXPECT_TRUE(settled().isEmpty());
}

TEST_F(HistorySuggestionsTest, aCallStartedUnderAnotherOwnerIsOfferedNothing)
{
    save(u"Hiring plan"_s, u"Two engineers by June."_s, owner);
    relist();
    Seam::setMeetingTitle(*state, u"Hiring plan"_s);
    Seam::setStatus(*state, Status { Status::recording });
    // Offered on the title alone: no transcript has been set.
    EXPECT_EQ(settledTitles(), QStringList { u"Hiring plan"_s });

    Seam::setCurrentSessionOwnerAccountID(*state, u"account:someone-else"_s);
    // The owner is read when the account moves; a sign-in announces it.
    Seam::setKestromConnected(*state, true);
    EXPECT_TRUE(settled().isEmpty());
}

TEST_F(HistorySuggestionsTest, aChangedSavedCallIsReadAgain)
{
    SavedSession call = save(u"Vendor call"_s, u"Nothing in common."_s, owner);
    relist();
    Seam::setStatus(*state, Status { Status::recording });
    Seam::setTranscript(*state,
        { TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::mic, u"Budget first."_s, QDateTime::currentDateTimeUtc()) });
    EXPECT_TRUE(settled().isEmpty());

    // The first ranking found nothing to share with this call. The saved time moves on by a minute
    // along with the new line; words kept from the earlier version would miss `budget`.
    call.savedAt = call.savedAt.addSecs(60);
    call.entries.append(TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"The budget is fixed."_s, call.startedAt.addSecs(30)));
    state->savedCalls().sessionStore()->save(call);
    relist();
    ASSERT_EQ(settled().size(), 1);
    EXPECT_EQ(settled().first().reason, u"Mentioned in this call · shared: budget"_s);
}

TEST_F(HistorySuggestionsTest, wordsReadWhileTheAccountSwitchesAreNeverPublished)
{
    save(u"Hiring plan"_s, u"Two engineers by June."_s, owner);
    relist();
    Seam::setMeetingTitle(*state, u"Hiring plan"_s);
    // Counts each non-empty list that is published, however short-lived; the final list alone
    // would not show one that was cleared at once.
    int offered = 0;
    // The watch lasts as long as this object, so it is kept in a variable.
    const QPropertyNotifier watch = state->contextState().liveHistorySuggestions.addNotifier([&] {
        if (!state->contextState().liveHistorySuggestions.value().isEmpty())
            ++offered;
    });
    onRead = [&] {
        onRead = {};
        signIn(account(u"someone-else"_s));
    };
    // Going live starts the ranking, and its first reading signs in the other account through
    // `onRead`, before anything is published.
    Seam::setStatus(*state, Status { Status::recording });
    EXPECT_TRUE(settled().isEmpty());
    EXPECT_EQ(offered, 0) << "the earlier account's calls were read, then the account changed";

    // Back under the account that started the call, the same call is offered again.
    signOut();
    // The changed title leads to a new ranking and still shares `Hiring plan` with the saved call.
    Seam::setMeetingTitle(*state, u"Hiring plan review"_s);
    EXPECT_EQ(settledTitles(), QStringList { u"Hiring plan"_s });
}

} // namespace VELMORA_UNITY_ID
