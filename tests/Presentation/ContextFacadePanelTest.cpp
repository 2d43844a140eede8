/*
 * Drives the context facade over a real store and checks what the panel would read back after each
 * command. State is put in either through the store's test seam or straight into the chat archive,
 * then a command runs on the facade, and one turn of the event loop lets the change arrive before
 * the checks. Archive presence works differently: the facade keeps its last answer until the store
 * reports a change, so those tests depend on the order of writes, notices and reads.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/StoreTestSeam.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Persistence/ChatArchiveStore.h"
#include "Presentation/ContextFacade.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;

// A store over a fresh home whose chat archive lies in a folder of the test's own.
class ContextFacadePanelTest : public testing::Test
{
protected:
    // Handles the events queued so far, so that updates delivered through the event loop reach the
    // facade before a check reads it.
    static void turn() { QCoreApplication::processEvents(); }

    // The store gets the same archive object that the fixture keeps, which lets a test add chats
    // to it without the store being told.
    static AppStateDependencies withArchive(std::shared_ptr<const ChatArchiveStore> archive)
    {
        AppStateDependencies dependencies;
        dependencies.chatArchiveStore = std::move(archive);
        return dependencies;
    }

    ImportedContextFile file(const QString &name)
    {
        ImportedContextFile made;
        made.id = QUuid::createUuid();
        made.name = name;
        made.text = u"Text of "_s + name;
        made.origin = ImportedContextOrigin::local;
        return made;
    }

    void archiveOneChat()
    {
        ChatArchiveEntry entry;
        entry.id = u"c1"_s;
        entry.source = u"chatGPT"_s;
        // The chat must carry the store's current history owner; one with another owner is refused
        // when attached, as the last test shows.
        entry.ownerAccountID = store.accountScope().historyOwnerID();
        entry.title = u"Pricing"_s;
        entry.importedAt = QDateTime::currentDateTimeUtc();
        entry.turns = { { u"person"_s, u"How do we price it?"_s } };
        archive->add({ entry });
    }

    // Declaration order matters here, since members are built from top to bottom and destroyed in
    // reverse. The archive needs the folder, the store needs the archive, and the facade refers to
    // the store, so each must come after what it uses.
    test::TempHome home;
    QTemporaryDir dir;
    std::shared_ptr<const ChatArchiveStore> archive
        = std::make_shared<const ChatArchiveStore>(dir.filePath(u"ChatArchive"_s));
    AppState store { withArchive(archive) };
    ContextFacade facade { store };
};

} // namespace

TEST_F(ContextFacadePanelTest, theArchiveEntryIsListedAgainOnlyWhenTheArchiveRevisionMoves)
{
    // This read lists the empty archive and keeps the answer, which is why the chat added next
    // goes unseen at first.
    EXPECT_FALSE(facade.addMenuInputs().hasArchivedChats);
    archiveOneChat();
    // Written behind the store's back: the entry keeps what the last listing found.
    EXPECT_FALSE(facade.addMenuInputs().hasArchivedChats);
    // An import run ends: the archive may hold new chats.
    store.historyImport().didFinish(HistoryImportCoordinator::Outcome {});
    EXPECT_TRUE(facade.addMenuInputs().hasArchivedChats);
    // Deleting through the store counts as a change by itself, so the entry turns false with no
    // import run in between.
    store.historyImport().deleteChatArchive();
    EXPECT_FALSE(facade.addMenuInputs().hasArchivedChats);
}

TEST_F(ContextFacadePanelTest, thePanelListsTheArchiveAheadOfTheMenu)
{
    archiveOneChat();
    EXPECT_FALSE(facade.archivePresenceKnown());
    // Starts the listing without waiting for it; the answer comes in later, so the test polls
    // until the presence is known.
    facade.prefetchArchivePresence();
    ASSERT_TRUE(test::waitUntil([&] { return facade.archivePresenceKnown(); }));
    EXPECT_TRUE(facade.addMenuInputs().hasArchivedChats);
    // A change of the archive meanwhile makes the answer stale again.
    store.historyImport().deleteChatArchive();
    // Stale means unknown, not wrong: the flag drops, yet reading the menu inputs still gives the
    // right answer for the emptied archive.
    EXPECT_FALSE(facade.archivePresenceKnown());
    EXPECT_FALSE(facade.addMenuInputs().hasArchivedChats);
}

TEST_F(ContextFacadePanelTest, clearingCountsWhatItRemovesAndKeepsTheMeetingNotes)
{
    EXPECT_FALSE(facade.hasClearableContext());
    // A single space separates two notions of content: it is enough to be cleared, but it does not
    // count as a source to save or to replace.
    Seam::setContextNotes(store, u" "_s);
    turn();
    EXPECT_TRUE(facade.hasClearableContext());
    // Blank notes make no set, and applying one over them loses nothing.
    EXPECT_EQ(facade.replaceableContextSourceCount(), 0);
    EXPECT_EQ(facade.savableContextSourceCount(), 0);

    Seam::setContextFiles(store, { file(u"a.txt"_s) });
    ContextFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = u"Docs"_s;
    folder.path = u"/tmp/docs"_s;
    Seam::setContextFolders(store, { folder });
    store.callContext().updateMeetingNotes(std::nullopt);
    // The blank notes from above are still set, so this one call has a file, a folder and notes to
    // remove.
    facade.clearAllContext();
    turn();
    EXPECT_TRUE(facade.contextFiles().isEmpty());
    EXPECT_TRUE(facade.contextFolders().isEmpty());
    EXPECT_TRUE(facade.contextNotes().isEmpty());
    EXPECT_FALSE(facade.hasClearableContext());
    EXPECT_EQ(facade.replaceableContextSourceCount(), 0);
}

TEST_F(ContextFacadePanelTest, aDeletedSetTakesItsPreparedMeetingsWithIt)
{
    Seam::setContextFiles(store, { file(u"brief.pdf"_s), file(u"notes.md"_s) });
    Seam::setContextNotes(store, u"Agenda"_s);
    UpcomingMeeting meeting;
    meeting.id = u"event-1"_s;
    meeting.title = u"Acme sync"_s;
    meeting.start = QDateTime::currentDateTimeUtc().addDays(1);
    // Saves the current context as a set and binds it to the meeting. Two files and one text of
    // notes give the source count of 3 checked below.
    ASSERT_TRUE(store.eventPrep().savePreparedContext(meeting, false));
    turn();
    // The rows are held by value, so the id taken from them can still be used after the set itself
    // is deleted.
    const QList<ContextToolbarMenus::SetRow> rows = facade.contextSetRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().sourceCount, 3);
    EXPECT_EQ(facade.preparedMeetingCount(rows.first().id), 1);
    EXPECT_EQ(facade.preparedMeetingCount(QUuid::createUuid()), 0);

    // An id that matches no set must leave the list as it was.
    facade.deleteContextSet(QUuid::createUuid());
    EXPECT_EQ(facade.contextSetRows().size(), 1);
    facade.deleteContextSet(rows.first().id);
    turn();
    EXPECT_TRUE(facade.contextSetRows().isEmpty());
    EXPECT_EQ(facade.preparedMeetingCount(rows.first().id), 0);
    // The binding has to go with its set, or the meeting would still point to a set that no longer
    // exists.
    EXPECT_TRUE(store.contextState().eventBindings.value().isEmpty());
}

TEST_F(ContextFacadePanelTest, aPendingConversationChoiceIsPublishedAndEndsByPickOrCancel)
{
    AIDialogImport::Conversation first;
    first.id = u"1"_s;
    first.title = u"Launch plan"_s;
    first.turns = { { AIDialogImport::Speaker::person, u"Plan the launch"_s } };
    // The copy shares the first conversation's turns and differs only in its id and its lack of a
    // title, which leads to the fallback name checked at the end.
    AIDialogImport::Conversation second = first;
    second.id = u"2"_s;
    second.title = QString();
    Seam::setPendingAIDialogChoice(store, { first, second });
    turn();
    ASSERT_EQ(facade.pendingAIDialogChoice().size(), 2);

    facade.dismissAIDialogChoice();
    turn();
    EXPECT_TRUE(facade.pendingAIDialogChoice().isEmpty());
    EXPECT_TRUE(facade.contextFiles().isEmpty());

    Seam::setPendingAIDialogChoice(store, { first, second });
    // The pick comes with no event turn after the choice was offered, so it must work from the
    // store's state and not wait for the facade to publish it.
    facade.chooseAIDialog(second.id);
    turn();
    EXPECT_TRUE(facade.pendingAIDialogChoice().isEmpty());
    ASSERT_EQ(facade.contextFiles().size(), 1);
    EXPECT_EQ(facade.contextFiles().first().name, u"ChatGPT · Untitled conversation"_s);
}

TEST_F(ContextFacadePanelTest, anArchivedChatOfAnotherOwnerIsNotAttached)
{
    ChatArchiveEntry entry;
    entry.id = u"theirs"_s;
    entry.source = u"claude"_s;
    entry.ownerAccountID = u"account:someone-else"_s;
    entry.title = u"Private"_s;
    entry.importedAt = QDateTime::currentDateTimeUtc();
    entry.turns = { { u"person"_s, u"secret"_s } };
    archive->add({ entry });
    // The entry is in the archive under this very id, so only its owner can be the reason for the
    // refusal. The error reads the same as if the chat were gone.
    facade.attachArchivedConversation(u"theirs"_s);
    turn();
    EXPECT_TRUE(facade.contextFiles().isEmpty());
    EXPECT_EQ(store.contextState().lastError.value(), u"That conversation is no longer in the archive."_s);
}

} // namespace VELMORA_UNITY_ID
