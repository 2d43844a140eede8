/*
 * Checks how a saved past call becomes context for a live call, or for a question asked with no
 * call running. Each test writes calls to the session store, reloads the saved-call list and waits
 * for it, then attaches, narrows, toggles or removes calls through the workspace. The outcome
 * shows in the shared context state: the attached files, the last error, and a history revision
 * that rises when work drawn from history is invalidated. The last two tests switch the account
 * during a read.
 */
#include "AI/LLMGatewayFactory.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "Config/ConfigCredentials.h"
#include "Context/LiveHistoryContextService.h"
#include "LocalServerSettings.h"
#include "Models/MeetingBrief.h"
#include "Persistence/SessionStore.h"
#include "support/LocalModelPeer.h"
#include "support/RunAsync.h"

using namespace Qt::StringLiterals;

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using appstate::RecordingStatus;

class PastCallContext : public StoreFixture
{
protected:
    // Builds a call with the given number of lines and writes it to the session store only, so it
    // can't be attached until the saved-call list is reloaded. Line texts end in their index, as
    // in "We agreed the price 0" and "We agreed the price 1", which keeps them distinct when a
    // test searches for them.
    SavedSession savedCall(int lines, const QString &text = u"We agreed the price"_s)
    {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.title = u"Pricing retro"_s;
        call.startedAt = QDateTime::currentDateTimeUtc().addDays(-2);
        call.savedAt = call.startedAt.addSecs(600);
        call.ownerAccountID = state->accountScope().historyOwnerID();
        for (int at = 0; at < lines; ++at)
            call.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                text + u' ' + QString::number(at), call.startedAt.addSecs(at)));
        state->savedCalls().sessionStore()->save(call);
        return call;
    }
    // Makes the saved calls attachable, then puts the store in a live call owned by the current
    // account. Paused counts as a running call here, so no audio is needed. It returns void
    // because ASSERT_TRUE can only be used in such a function.
    void listAndGoLive()
    {
        state->savedCalls().reload();
        ASSERT_TRUE(waitUntil([&] { return state->savedCalls().isListed(); }));
        seam::setStatus(*state, RecordingStatus(RecordingStatus::paused));
        seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());
    }
    quint64 revision() const { return state->contextState().meetingHistoryRevision; }
    appstate::Workspace &workspace() { return state->workspace(); }
    const QList<ImportedContextFile> &files() const { return state->contextState().contextFiles.value(); }
};

TEST_F(PastCallContext, narrowingAWholeCallReplacesItInPlaceAndInvalidatesHistoryWorkOnce)
{
    const SavedSession call = savedCall(12);
    listAndGoLive();
    seam::setMeetingBriefs(*state, { { u"event-1"_s, MeetingBrief {} } });

    ASSERT_TRUE(workspace().addPastCallContext(call, std::nullopt));
    EXPECT_EQ(revision(), 0u) << "a first attachment invalidates nothing";
    EXPECT_FALSE(workspace().attachedPastCallLines(call.id)) << "attached whole";
    EXPECT_FALSE(workspace().addPastCallContext(call.id, std::nullopt)) << "the same whole call again";
    EXPECT_EQ(revision(), 0u);

    // The lines are picked in the order 5, 1, while the result is expected as 1, 5, so the order
    // of selection is shown to have no influence.
    const QList<QUuid> picked { call.entries.at(5).id(), call.entries.at(1).id() };
    // The call is already attached whole, so this selection takes over the existing entry: the
    // file count stays at 1 and the revision goes from 0 to 1, which also clears the briefs.
    ASSERT_TRUE(workspace().addPastCallContext(call.id, picked));
    EXPECT_EQ(revision(), 1u);
    EXPECT_TRUE(state->contextState().meetingBriefs.value().isEmpty());
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(
        workspace().attachedPastCallLines(call.id), (QList<QUuid> { call.entries.at(1).id(), call.entries.at(5).id() }))
        << "in transcript order";

    EXPECT_TRUE(workspace().removePastCallContext(call.id));
    EXPECT_EQ(revision(), 2u);
    EXPECT_FALSE(workspace().removePastCallContext(call.id));
    EXPECT_EQ(revision(), 2u);
    EXPECT_FALSE(workspace().attachedPastCallLines(call.id));
}

TEST_F(PastCallContext, onlyAListedCallOfTheCallsOwnerIsAttachedAndOnlyASelectionThatFits)
{
    const SavedSession call = savedCall(3);
    const SavedSession wordy = savedCall(400, u"A long line of the call that takes room in the excerpt"_s);
    SavedSession stranger = savedCall(2);
    // savedCall() has stored the call under the current account, so it is saved again under the
    // same id with a foreign owner before the list is reloaded.
    stranger.ownerAccountID = u"account:someone-else"_s;
    state->savedCalls().sessionStore()->save(stranger);

    // Outside a call a question draws on the account's own calls, never on another owner's.
    state->savedCalls().reload();
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_FALSE(workspace().addPastCallContext(stranger, std::nullopt));
    EXPECT_TRUE(workspace().addPastCallContext(call, std::nullopt));
    EXPECT_TRUE(workspace().removePastCallContext(call.id));
    listAndGoLive();

    EXPECT_FALSE(workspace().addPastCallContext(stranger, std::nullopt));
    // Naming the 400 lines one by one makes this a selection, which is held to the attachment
    // budget. The service's own check is asserted first so that the refusal after it has a known
    // cause.
    QList<QUuid> everyLine;
    for (const TranscriptEntry &entry : wordy.entries)
        everyLine.append(entry.id());
    EXPECT_FALSE(LiveHistoryContextService::selectionFitsAttachmentBudget(
        wordy, QSet<QUuid>(everyLine.cbegin(), everyLine.cend())));
    EXPECT_FALSE(workspace().addPastCallContext(wordy.id, everyLine)) << "over the budget";
    // A selection is matched against the call's own line ids, so a fresh id leaves nothing to
    // attach, and the call is refused rather than attached empty or whole.
    EXPECT_FALSE(workspace().addPastCallContext(call.id, QList<QUuid> { QUuid::createUuid() })) << "no line of it";
    EXPECT_TRUE(files().isEmpty());

    // The live call started under another account: nothing of this one is eligible.
    seam::setCurrentSessionOwnerAccountID(*state, u"account:earlier"_s);
    EXPECT_FALSE(workspace().addPastCallContext(call, std::nullopt));
    seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());

    // A call deleted meanwhile is no longer listed.
    state->savedCalls().markDeleted({ call.id });
    EXPECT_FALSE(workspace().addPastCallContext(call, std::nullopt));
    EXPECT_TRUE(files().isEmpty());
}

// After a relaunch, no call running: a past call added as context goes with the question asked
// about it, as its lines, and the model is not told there is no context.
TEST_F(PastCallContext, outsideACallAnAddedPastCallGoesWithTheQuestion)
{
    LocalModelPeer peer([](const LocalModelPeer::Arrival &) { return LocalModelPeer::Reply { .text = u"Yes."_s }; });
    UserDefaults defaults = localServerSettings(peer.address(), false);
    AppStateDependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.llm = LLMGatewayFactory::make(defaults, false);
    rebuildStore(std::move(dependencies));
    const SavedSession call = savedCall(3);
    state->savedCalls().reload();
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().isListed(); }));

    // The toggle gives no result to test. The attachment appears later, so the question must wait
    // for it or it could be sent without the call's lines.
    workspace().togglePastCallContext(call.id);
    ASSERT_TRUE(waitUntil([&] { return files().size() == 1; }));
    ASSERT_TRUE(state->composer().ask(u"Which price did we agree?"_s));
    // Finds the request by the question's text, since the peer may receive others, and returns a
    // copy, or nullopt while it hasn't arrived.
    const auto question = [&]() -> std::optional<LocalModelPeer::Arrival> {
        for (const LocalModelPeer::Arrival &arrival : peer.arrivals())
            if (arrival.user.contains(u"Which price did we agree?"_s))
                return arrival;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return question() && !state->liveAnswer().streaming().value(); }));
    const QString sent = question()->system + u'\n' + question()->user;
    EXPECT_FALSE(sent.contains(u"Additional context: (none)"_s));
    EXPECT_TRUE(sent.contains(u"Additional context:\n"_s));
    for (const TranscriptEntry &line : call.entries)
        EXPECT_TRUE(sent.contains(line.text())) << line.text().toStdString();
}

// Adding a fourth past call finds no room: the user is told so instead of nothing happening.
TEST_F(PastCallContext, aPastCallThatFindsNoRoomSaysSo)
{
    QList<SavedSession> calls;
    // The bound is inclusive, which saves one call more than fits: with a maximum of 3, at runs
    // from 0 to 3 and gives 4 calls.
    for (int at = 0; at <= LiveHistoryContextService::maximumPastCallFiles; ++at)
        calls.append(savedCall(2));
    state->savedCalls().reload();
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().isListed(); }));
    for (int at = 0; at < LiveHistoryContextService::maximumPastCallFiles; ++at) {
        workspace().togglePastCallContext(calls.at(at).id);
        // Each attachment must land before the next toggle, so the count is awaited as 1, 2 and so
        // on. Otherwise reads could overlap and the number of places taken would be uncertain.
        ASSERT_TRUE(waitUntil([&] { return files().size() == at + 1; }));
    }
    EXPECT_FALSE(state->contextState().lastError.value());

    workspace().togglePastCallContext(calls.last().id);
    ASSERT_TRUE(waitUntil([&] { return state->contextState().lastError.value().has_value(); }));
    EXPECT_EQ(state->contextState().lastError.value(),
        u"No room to add this call as context — remove an attached past call first."_s);
    EXPECT_EQ(files().size(), LiveHistoryContextService::maximumPastCallFiles);
}

TEST_F(PastCallContext, removingAPastCallFileOrDeletingASavedCallDropsWorkDrawnFromHistory)
{
    const SavedSession call = savedCall(3);
    const SavedSession other = savedCall(2);
    listAndGoLive();
    ImportedContextFile document;
    document.id = QUuid::createUuid();
    document.name = u"Brief.pdf"_s;
    document.text = u"Launch on the twelfth."_s;
    document.origin = ImportedContextOrigin::local;
    seam::setContextFiles(*state, { document });
    ASSERT_TRUE(workspace().addPastCallContext(call, std::nullopt));
    ASSERT_EQ(files().size(), 2);

    state->contextImport().removeContextFile(document.id);
    EXPECT_EQ(revision(), 0u) << "an imported file was never drawn from history";
    state->contextImport().removeContextFile(QUuid::createUuid());
    EXPECT_EQ(revision(), 0u);
    // With the document gone, the first file is the attached call, and its removal raises the
    // revision from 0 to 1.
    state->contextImport().removeContextFile(files().first().id);
    EXPECT_EQ(revision(), 1u);
    EXPECT_TRUE(files().isEmpty());

    // Queueing a saved call's deletion.
    seam::setMeetingBriefs(*state, { { u"event-1"_s, MeetingBrief {} } });
    // This call was never attached, yet its deletion still raises the revision from 1 to 2 and
    // clears the briefs, because work drawn from history may rest on a call that isn't attached.
    workspace().deleteSession(other.id);
    EXPECT_EQ(revision(), 2u);
    EXPECT_TRUE(state->contextState().meetingBriefs.value().isEmpty());
    EXPECT_FALSE(workspace().previewPastCall(other.id));
}

// A read of a saved call for the live call, with the account switched while it runs.
class PastCallReadUnderSwitch : public PastCallContext
{
protected:
    // The hook has to be in the dependencies when the store is built, so the fixture's store is
    // replaced here. It reads switchOnRead at the time of each read, which lets a test turn the
    // switch on or off without another rebuild.
    PastCallReadUnderSwitch()
    {
        AppStateDependencies dependencies;
        dependencies.hooks.pastCallReadBeforeUse = [this](QString which) -> QCoro::Task<void> {
            // The ranking of suggestions reads saved calls too; only reads for attaching count.
            if (which != u"open"_s)
                co_return;
            ++reads;
            if (switchOnRead)
                EXPECT_TRUE(Config::setKestromSession(account(u"intruder"_s), keychain, persistence));
            co_return;
        };
        rebuildStore(std::move(dependencies));
    }
    bool switchOnRead = false;
    int reads = 0;
};

TEST_F(PastCallReadUnderSwitch, aCallReadWhileTheAccountSwitchesIsNeitherShownNorAttached)
{
    const SavedSession call = savedCall(4);
    listAndGoLive();
    ASSERT_TRUE(workspace().previewPastCall(call.id));
    const std::optional<SavedSession> read = runAsync(workspace().openPastCall(state->lifetime(), call.id));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entries.size(), 4) << "read whole from its file";

    switchOnRead = true;
    EXPECT_FALSE(runAsync(workspace().openPastCall(state->lifetime(), call.id)));
    EXPECT_FALSE(workspace().previewPastCall(call.id)) << "the live call belongs to the earlier account";
}

TEST_F(PastCallReadUnderSwitch, aToggleWhoseReadOutlivesTheAccountAttachesNothing)
{
    const SavedSession call = savedCall(4);
    listAndGoLive();
    switchOnRead = true;
    workspace().togglePastCallContext(call.id);
    ASSERT_TRUE(waitUntil([&] { return reads == 1; }));
    // reads turns 1 inside the hook, while the toggle may still have work to do. Processing events
    // lets it go on, so that the empty file list isn't checked too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(files().isEmpty());

    // Back to the account that started the call: the same toggle attaches it.
    switchOnRead = false;
    ASSERT_TRUE(Config::setKestromSession(std::nullopt, keychain, persistence));
    workspace().togglePastCallContext(call.id);
    ASSERT_TRUE(waitUntil([&] { return files().size() == 1; }));
    EXPECT_EQ(files().first().sourceSessionID, call.id);
}

} // namespace VELMORA_UNITY_ID
