/*
 * Drives a ContextFacade over a real AppState and checks both directions: store changes that
 * appear in the facade's properties, and facade commands that change the store. A change reaches
 * the store at once or after asynchronous work, while the facade keeps its old values until the
 * event loop turns. That is why tests change something, call turn() or wait, and only then read
 * the facade. The fixture tests share the pattern of seeding the store where no operation can
 * produce the state. The link-access test at the end builds its own store and facade for each
 * case, because its settings and keychain must be filled before the store is constructed.
 */
#include "Presentation/ContextFacade.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "FacadeTestFixture.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Store states that no store operation reaches yet; the one place that writes store fields.
struct Seed
{
    // Tests fill this struct with designated initializers, which C++ requires in declaration
    // order, so moving a field here breaks callers that name it before or after its new
    // neighbours. An omitted field stays nullopt and is not written.
    std::optional<QString> suggestedTitle;
    std::optional<QList<ImportedContextFile>> files;
    std::optional<QList<ContextFolder>> folders;
    std::optional<QString> notes;
    std::optional<bool> importing;
    std::optional<QList<UpcomingMeeting>> upcoming;
    std::optional<QSet<QString>> dismissed;
    std::optional<QList<UpcomingMeeting>> prep;
    std::optional<UpcomingMeeting> preparing;
    std::optional<MeetingBriefsByID> briefs;
    std::optional<appstate::SyncedCalendarEvent> synced;
    std::optional<QString> syncNote;
    std::optional<appstate::AppliedMeetingContext> applied;
};

// Writes just the fields that hold a value, so one test can seed in several steps without losing
// earlier state. Absent and empty differ: leaving out files keeps the store's files, while an
// empty list in files clears them.
void seed(AppState &store, const Seed &values)
{
    if (values.suggestedTitle)
        appstate::StoreTestSeam::setSuggestedMeetingTitle(store, *values.suggestedTitle);
    if (values.files)
        appstate::StoreTestSeam::setContextFiles(store, *values.files);
    if (values.folders)
        appstate::StoreTestSeam::setContextFolders(store, *values.folders);
    if (values.notes)
        appstate::StoreTestSeam::setContextNotes(store, *values.notes);
    // One flag stands for three separate store flags: context import, calendar import and prep
    // loading. They can't be seeded apart through this struct.
    if (values.importing) {
        appstate::StoreTestSeam::setContextImporting(store, *values.importing);
        appstate::StoreTestSeam::setCalendarImporting(store, *values.importing);
        appstate::StoreTestSeam::setPrepLoading(store, *values.importing);
    }
    if (values.upcoming)
        appstate::StoreTestSeam::setUpcomingMeetings(store, *values.upcoming);
    if (values.dismissed)
        appstate::StoreTestSeam::setDismissedMeetingIDs(store, *values.dismissed);
    if (values.prep)
        appstate::StoreTestSeam::setPrepMeetings(store, *values.prep);
    if (values.preparing)
        appstate::StoreTestSeam::setPreparingEvent(store, *values.preparing);
    if (values.briefs)
        appstate::StoreTestSeam::setMeetingBriefs(store, *values.briefs);
    if (values.synced)
        appstate::StoreTestSeam::setSyncedCalendarEvent(store, *values.synced);
    if (values.syncNote)
        appstate::StoreTestSeam::setCalendarSyncNote(store, *values.syncNote);
    if (values.applied)
        appstate::StoreTestSeam::setAppliedMeetingContext(store, *values.applied);
}

// Start time and attendee are the same for each meeting made here, so two of them differ only by
// the id and title passed in. The id is also the key under which a brief is filed in
// MeetingBriefsByID.
UpcomingMeeting meeting(const QString &id, const QString &title)
{
    UpcomingMeeting upcoming;
    upcoming.id = id;
    upcoming.title = title;
    upcoming.start = QDateTime::fromString(u"2026-03-02T10:00:00Z"_s, Qt::ISODate);
    upcoming.attendees = { u"ana@example.com"_s };
    return upcoming;
}

// Each call creates a fresh random id, so two files made with the same name are still different
// files. A test that compares whole files must keep the object it seeded and compare against that
// one.
ImportedContextFile file(const QString &name)
{
    ImportedContextFile imported;
    imported.id = QUuid::createUuid();
    imported.name = name;
    imported.text = u"Pricing tiers and the renewal date."_s;
    imported.origin = ImportedContextOrigin::local;
    return imported;
}

// Sets the headline and leaves the rest at its defaults, which is enough for tests that only ask
// whether a brief is present.
MeetingBrief brief(const QString &headline)
{
    MeetingBrief made;
    made.headline = headline;
    return made;
}

using ContextFacadeTest = test::FacadeTest<ContextFacade>;

// Checks the timing of announcements rather than the values alone: nothing during the store
// operation, then one signal per changed property, sent after all properties have been updated.
TEST_F(ContextFacadeTest, severalChangesOfOneOperationAreAnnouncedOnceAfterItAndTogether)
{
    seed(store,
        { .upcoming = QList<UpcomingMeeting> { meeting(u"m1"_s, u"Pricing review"_s) },
            .briefs = MeetingBriefsByID { { u"m1"_s, brief(u"Renewal is due"_s) } } });
    turn();
    // Both values must have arrived before the real step starts; otherwise the later checks for
    // empty lists would pass without anything having been removed.
    ASSERT_EQ(facade.upcomingMeetings().size(), 1);
    ASSERT_EQ(facade.meetingBriefs().size(), 1);

    // The spies are attached after the first turn, so the announcements caused by seeding are not
    // counted and each expected count of 1 belongs to the reminder change.
    QSignalSpy upcoming(&facade, &ContextFacade::upcomingMeetingsChanged);
    QSignalSpy briefs(&facade, &ContextFacade::meetingBriefsChanged);
    bool briefsGoneWithMeetings = false;
    // Reads one property from inside another property's signal. If the facade updated and
    // announced its properties one by one, the briefs could still be there at this moment and the
    // flag would stay false.
    QObject::connect(&facade, &ContextFacade::upcomingMeetingsChanged,
        [&] { briefsGoneWithMeetings = facade.meetingBriefs().isEmpty(); });

    // Reminders switched off: the store forgets the meetings and their briefs in one operation.
    UserDefaults::standard().setBool(Config::Keys::reminders, false);
    store.callDetection().applyReminderSettings();
    EXPECT_EQ(upcoming.count(), 0) << "no view code runs inside the store's operation";
    // The store has already dropped the meeting here, yet the facade still reports one, since its
    // copy is refreshed only when the event loop turns.
    EXPECT_EQ(facade.upcomingMeetings().size(), 1);

    turn();
    EXPECT_EQ(upcoming.count(), 1);
    EXPECT_EQ(briefs.count(), 1);
    EXPECT_TRUE(facade.upcomingMeetings().isEmpty());
    EXPECT_TRUE(briefsGoneWithMeetings) << "every property holds its new value when the first one announces";

    // A further turn with no change in between shows that a refresh alone does not emit; the count
    // stays at 1.
    turn();
    EXPECT_EQ(upcoming.count(), 1) << "nothing changed, nothing announced";
}

TEST_F(ContextFacadeTest, showsTheStoresContextFields)
{
    // Read before any seeding, so these also fix the starting state: the optional values are unset
    // and the notes are an empty array.
    EXPECT_FALSE(facade.appliedMeetingContext());
    EXPECT_FALSE(facade.syncedCalendarEvent());
    EXPECT_FALSE(facade.preparingEvent());
    EXPECT_TRUE(facade.meetingNotesRTF().isEmpty());

    // Kept as named objects because their ids are random: the comparisons further down need the
    // very files that were seeded.
    const ImportedContextFile notes = file(u"Pricing.pdf"_s);
    const ImportedContextFile folderFile = file(u"Roadmap.md"_s);
    const UpcomingMeeting review = meeting(u"m1"_s, u"Pricing review"_s);
    seed(store,
        { .suggestedTitle = u"Pricing review"_s,
            .files = QList<ImportedContextFile> { notes },
            .folders = QList<ContextFolder> { ContextFolder { .path = u"/home/ana/Plans"_s, .files = { folderFile } } },
            .notes = u"Ana owns the renewal."_s,
            .importing = true,
            .dismissed = QSet<QString> { u"m0"_s },
            .prep = QList<UpcomingMeeting> { review },
            .preparing = review,
            .synced = appstate::SyncedCalendarEvent { u"m1"_s, u"Pricing review"_s },
            .syncNote = u"Synced with your calendar."_s,
            .applied = appstate::AppliedMeetingContext {
                u"m1"_s, u"Calendar · Pricing review"_s, u"Old title"_s, u"Old goal"_s, std::nullopt, 2 } });
    // The meeting title is not part of Seed, so a real store operation sets it. It differs from
    // the seeded suggested title, which shows that the facade doesn't mix up the two.
    store.recordingStart().beginPracticeRecording();
    turn();

    EXPECT_EQ(facade.meetingTitle(), u"Practice recording"_s);
    EXPECT_EQ(facade.suggestedMeetingTitle(), u"Pricing review"_s);
    EXPECT_EQ(facade.contextFiles(), QList<ImportedContextFile> { notes });
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas,
    // also at those inside braces. The same holds for the other parenthesised expectations below.
    EXPECT_EQ(facade.contextFolders(),
        (QList<ContextFolder> { ContextFolder { .path = u"/home/ana/Plans"_s, .files = { folderFile } } }));
    EXPECT_EQ(facade.contextNotes(), u"Ana owns the renewal."_s);
    EXPECT_TRUE(facade.contextImporting());
    EXPECT_TRUE(facade.calendarImporting());
    EXPECT_TRUE(facade.prepLoading());
    EXPECT_EQ(facade.dismissedMeetingIDs(), QSet<QString> { u"m0"_s });
    EXPECT_EQ(facade.prepMeetings(), QList<UpcomingMeeting> { review });
    EXPECT_EQ(facade.preparingEvent(), review);
    EXPECT_EQ(facade.syncedCalendarEvent(), (SyncedCalendarMeeting { u"m1"_s, u"Pricing review"_s }));
    EXPECT_EQ(facade.calendarSyncNote(), u"Synced with your calendar."_s);
    // The seeded value also carries an old title, an old goal and further data. The facade's type
    // is built here from the meeting id and the label alone.
    EXPECT_EQ(facade.appliedMeetingContext(), (AppliedMeeting { u"m1"_s, u"Calendar · Pricing review"_s }));
}

// Follows notes through three places: the store, which gets the RTF as given, the settings, which
// get the switch, and the prompt text, which is plain text and may be empty although notes are
// stored.
TEST_F(ContextFacadeTest, meetingNotesGoToTheStoreAndWithAsksOnlyWhenSwitchedOnAndNotBlank)
{
    const struct
    {
        QByteArray rtf;
        bool send;
        // An empty array passed to the facade is stored as nullopt, not as an empty value. The
        // facade turns it back into an empty array when it is read.
        std::optional<QByteArray> stored;
        // Empty when the switch is off, and also when the RTF holds nothing but paragraph breaks:
        // the third row stores its \par marks unchanged but yields no prompt text.
        QString forPrompt;
    } cases[] = {
        { "{\\rtf1 Budget is 40k.}", true, QByteArray("{\\rtf1 Budget is 40k.}"), u"Budget is 40k."_s },
        { "{\\rtf1 Budget is 40k.}", false, QByteArray("{\\rtf1 Budget is 40k.}"), QString() },
        { "{\\rtf1 \\par \\par }", true, QByteArray("{\\rtf1 \\par \\par }"), QString() },
        { QByteArray(), true, std::nullopt, QString() },
    };
    // The rows run against one store, so each must set both the switch and the notes; otherwise it
    // would inherit them from the row before.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.rtf.toStdString() + (row.send ? " sent" : " kept"));
        facade.setSendMeetingNotesWithAsks(row.send);
        facade.updateMeetingNotes(row.rtf);
        // The store and the settings are checked before the turn, because the command writes them
        // directly. The facade's own properties are checked only after it.
        EXPECT_EQ(store.callContext().meetingNotesRTF().value(), row.stored);
        EXPECT_EQ(store.callContext().sendMeetingNotesWithAsks().value(), row.send);
        EXPECT_EQ(UserDefaults::standard().boolean(u"notes.sendWithAsks"_s), row.send) << "the store persists it";
        turn();
        EXPECT_EQ(facade.meetingNotesRTF(), row.stored.value_or(QByteArray()));
        EXPECT_EQ(facade.sendMeetingNotesWithAsks(), row.send);
        EXPECT_EQ(facade.meetingNotesForPrompt(), row.forPrompt);
    }

    // Puts known notes in place and lets their announcement pass before the spy exists, so that
    // the identical update below is the only thing the spy could count.
    facade.updateMeetingNotes("{\\rtf1 Ship in May.}");
    turn();
    QSignalSpy notes(&facade, &ContextFacade::meetingNotesRTFChanged);
    facade.updateMeetingNotes("{\\rtf1 Ship in May.}");
    turn();
    EXPECT_EQ(notes.count(), 0) << "the same notes again publish nothing";
}

// Compares two counts over the same state: what saving a set would take, and what applying a set
// would replace. They part only where a past-call excerpt is attached.
TEST_F(ContextFacadeTest, savingAndApplyingASetCountOnlyWhatTheSetWouldTakeOrReplace)
{
    // The source session id is what makes this file an excerpt from a past call; it is otherwise
    // an ordinary file.
    ImportedContextFile excerpt = file(u"Past call"_s);
    excerpt.sourceSessionID = QUuid::createUuid();
    const ContextFolder folder { .path = u"/home/ana/Plans"_s, .files = { file(u"Roadmap.md"_s) } };
    const struct
    {
        const char *why;
        QList<ImportedContextFile> files;
        QString notes;
        bool folderAndMeetingNotes;
        // One for each file without a source session, plus one if the notes are not blank. In the
        // last row that is 1 file + 1 for the notes = 2; the folder and the meeting notes add
        // nothing.
        int savable;
        // Counts excerpts too, so a lone excerpt gives 0 savable but 1 replaceable.
        int replaceable;
    } cases[] = {
        { "nothing attached", {}, QString(), false, 0, 0 },
        { "folders and meeting notes stay with the call", {}, QString(), true, 0, 0 },
        { "blank notes", {}, u" \n "_s, false, 0, 0 },
        { "typed notes alone", {}, u"Ana owns the renewal."_s, false, 1, 1 },
        { "a past-call excerpt is never saved but is replaced", { excerpt }, QString(), false, 0, 1 },
        { "a file and notes", { file(u"Pricing.pdf"_s) }, u"Ana"_s, true, 2, 2 },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.why);
        // All three fields are passed in each row, even when empty, because the store is shared: a
        // left-out field would keep the files, folders or notes of the row before.
        seed(store,
            { .files = row.files,
                .folders = row.folderAndMeetingNotes ? QList<ContextFolder> { folder } : QList<ContextFolder> {},
                .notes = row.notes });
        store.callContext().setSendMeetingNotesWithAsks(row.folderAndMeetingNotes);
        store.callContext().updateMeetingNotes(
            row.folderAndMeetingNotes ? std::optional<QByteArray>("{\\rtf1 Budget is 40k.}") : std::nullopt);
        turn();
        EXPECT_EQ(facade.savableContextSourceCount(), row.savable);
        EXPECT_EQ(facade.replaceableContextSourceCount(), row.replaceable);
        // Guards against a hollow pass: it shows that context really was attached in these rows,
        // so a count of 0 means it was left out on purpose and not that nothing was there.
        if (row.folderAndMeetingNotes)
            EXPECT_GT(store.eventPrep().totalContextChars(), 0) << "what the prompt carries is more";
    }
}

// Walks a set through its life: saved by name, joined by a second set that preparing a meeting
// creates, applied over other content, and finally the prepared set deleted together with its
// binding.
TEST_F(ContextFacadeTest, setsAreSavedAppliedAndDeletedWithThePreparationsThatUseThem)
{
    seed(store, { .files = QList<ImportedContextFile> { file(u"Pricing.pdf"_s) }, .notes = u"Ana"_s });
    // The surrounding spaces are given on purpose; the saved name is expected without them.
    EXPECT_TRUE(facade.saveContextSet(u"  Launch review "_s));
    turn();
    ASSERT_EQ(facade.contextSets().size(), 1);
    const ContextSet saved = facade.contextSets().first();
    EXPECT_EQ(saved.name, u"Launch review"_s);
    // One file plus the typed notes make 2 sources.
    EXPECT_EQ(saved.sourceCount(), 2);
    EXPECT_EQ(facade.preparedMeetingCount(saved.id), 0);

    // Preparing a meeting stores a set of its own and binds the meeting to it. The set saved
    // earlier is not reused, which the last comparison relies on when only that one remains.
    ASSERT_TRUE(store.eventPrep().savePreparedContext(meeting(u"m1"_s, u"Pricing review"_s), false));
    turn();
    ASSERT_EQ(facade.eventBindings().size(), 1);
    const QUuid prepared = facade.eventBindings().first().contextSetID;
    EXPECT_EQ(facade.preparedMeetingCount(prepared), 1);

    // Replaces the working context first, so that finding "Ana" and one file after applying can
    // come only from the saved set.
    seed(store, { .files = QList<ImportedContextFile> {}, .notes = u"other"_s });
    facade.applyContextSet(saved.id);
    turn();
    EXPECT_EQ(facade.contextNotes(), u"Ana"_s);
    EXPECT_EQ(facade.contextFiles().size(), 1);

    // Deletes the set behind the prepared meeting. The binding must go with it, or it would point
    // to a set that no longer exists, while the set saved by hand stays untouched.
    facade.deleteContextSet(prepared);
    turn();
    EXPECT_EQ(facade.contextSets(), QList<ContextSet> { saved });
    EXPECT_TRUE(facade.eventBindings().isEmpty());
}

TEST_F(ContextFacadeTest, suggestionsAreListedAndLeaveTheListWhenAcceptedOrDismissed)
{
    using Suggestion = ContextSuggestionEngine::Suggestion;
    const Suggestion file { u"file:Pricing"_s, { ContextSuggestionEngine::Kind::priorFile }, u"Pricing"_s,
        u"On Acme sync"_s, 2 };
    const Suggestion set { u"set:not-a-set"_s, { ContextSuggestionEngine::Kind::contextSet }, u"Acme"_s,
        u"Saved set matching this meeting · 1 sources"_s, 3 };
    store.contextSuggestions().showSuggestions({ set, file });
    turn();
    // The list comes back in the order the store was given, set before file, not sorted by key.
    EXPECT_EQ(facade.contextSuggestions(), QList<Suggestion>({ set, file }));

    facade.rejectContextSuggestion(file);
    turn();
    EXPECT_EQ(facade.contextSuggestions(), QList<Suggestion> { set });
    // Dismissing does more than shorten the list: the suggestion's key is also written to a list
    // in the settings. value_or covers the case where that list was never created, so the check
    // fails plainly instead of reading an empty optional.
    EXPECT_TRUE(UserDefaults::standard()
                    .stringList(u"context.suggestions.rejected.owner.bG9jYWwtZGV2aWNl"_s)
                    .value_or(QStringList())
                    .contains(file.key));

    // A set that no longer reads applies nothing and still goes.
    facade.acceptContextSuggestion(set);
    // Accepting may need more than one turn to finish. The limit of 20 makes a suggestion that
    // never leaves end in a failed expectation rather than an endless loop.
    for (int turns = 0; turns < 20 && !facade.contextSuggestions().isEmpty(); ++turns)
        turn();
    EXPECT_TRUE(facade.contextSuggestions().isEmpty());
    EXPECT_TRUE(facade.contextFiles().isEmpty());
}

// Uses a real directory on disk, because attaching and rescanning read the files themselves. The
// temporary directory removes itself at the end of the test.
TEST_F(ContextFacadeTest, folderCommandsReachTheStoreAndItsListComesBack)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(u"Specs"_s));
    QFile notes(dir.filePath(u"Specs/notes.md"_s));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Launch in May.");
    notes.close();
    // Runs the event loop until the condition holds or 5 seconds have passed, then turns once more
    // so the facade is current. It doesn't report a timeout, so callers must check the result
    // afterwards.
    const auto settle = [&](const std::function<bool()> &done) {
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        turn();
    };

    facade.attachContextFolder(QUrl::fromLocalFile(dir.filePath(u"Specs"_s)));
    // Waits for the importing flag to drop as well as for the folder to appear, so the checks
    // don't run in the middle of an attach.
    settle([&] { return facade.contextFolders().size() == 1 && !facade.contextImporting(); });
    ASSERT_EQ(facade.contextFolders().size(), 1);
    EXPECT_EQ(facade.contextFolders()[0].name, u"Specs"_s);
    // The attached folder counts as one source.
    EXPECT_EQ(facade.contextSourceCount(), 1);

    // Appending and then closing puts the new bytes in the file before the rescan reads it.
    notes.open(QIODevice::Append);
    notes.write(" Hire two people.");
    notes.close();
    const QUuid id = facade.contextFolders()[0].id;
    facade.rescanContextFolder(id);
    // value(0) returns a default item while a list is empty, where operator[] would read out of
    // range; the condition may be evaluated at such a moment.
    settle([&] { return facade.contextFolders().value(0).files.value(0).text.contains(u"Hire"_s); });
    EXPECT_EQ(facade.contextFolders()[0].files[0].text, u"Launch in May. Hire two people."_s);

    // The id was taken before the rescan and still finds the folder here, so a rescan must keep
    // the folder's id.
    facade.detachContextFolder(id);
    turn();
    EXPECT_TRUE(facade.contextFolders().isEmpty());
}

} // namespace

TEST_F(ContextFacadeTest, thePanelsCommandsReachTheStoreAndItsTotalsComeBack)
{
    QTemporaryDir dir;
    // Writes a file and returns its URL. The QFile is local, so it is closed and flushed when the
    // lambda returns, before the importer gets to open the path.
    const auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return QUrl::fromLocalFile(out.fileName());
    };
    // An export with two conversations. With more than one to choose from, the import must not
    // pick by itself, so this file leads to a pending choice instead of an attachment.
    const QByteArray chats = R"([{"uuid": "c1", "name": "Plan", "chat_messages": [{"sender": "human", "text": "Q"},
        {"sender": "assistant", "text": "A"}]}, {"uuid": "c2", "name": "Budget", "chat_messages": [{"sender":
        "human", "text": "Q2"}, {"sender": "assistant", "text": "A2"}]}])";
    QList<AttachmentOutcome> done;
    // The callback delivers the outcomes later, so the test waits for a filled list before it
    // looks at the facade.
    facade.importContext({ write(u"memo.txt"_s, "twelve chars"), write(u"chats.json"_s, chats) },
        [&done](const QList<AttachmentOutcome> &outcomes) { done = outcomes; });
    ASSERT_TRUE(test::waitUntil([&done] { return !done.isEmpty(); }));
    turn();
    ASSERT_EQ(facade.contextFiles().size(), 1);
    // "twelve chars" is 12 characters long. The conversations still waiting for a choice add
    // nothing to the total.
    EXPECT_EQ(facade.totalContextChars(), 12);
    EXPECT_EQ(facade.totalContextSources(), 1);
    ASSERT_EQ(facade.pendingAIDialogChoice().size(), 2);

    // An id that is not on offer must leave the choice open. If it closed the choice, the valid id
    // that follows would have nothing to select and the second file would be missing.
    facade.chooseAIDialog(u"not pending"_s);
    facade.chooseAIDialog(u"c2"_s);
    turn();
    EXPECT_TRUE(facade.pendingAIDialogChoice().isEmpty());
    ASSERT_EQ(facade.contextFiles().size(), 2);
    EXPECT_EQ(facade.contextFiles()[1].name, u"Claude · Budget"_s);
    EXPECT_EQ(facade.contextSourceCount(), 2);

    facade.attachImages({ write(u"shot.png"_s, "png") });
    // Waits on the store's own list first, because attaching finishes later; the turn after it
    // brings the facade up to date. The three bytes written are not a real PNG, and the image is
    // listed all the same.
    ASSERT_TRUE(test::waitUntil([this] { return !store.composer().pendingImages().value().isEmpty(); }));
    turn();
    ASSERT_EQ(facade.pendingImages().size(), 1);
    // Index 0 is the memo, as the chosen conversation was added behind it, so the conversation is
    // what remains.
    facade.removeContextFile(facade.contextFiles()[0].id);
    turn();
    EXPECT_EQ(facade.contextFiles().size(), 1);

    facade.clearAllContext();
    turn();
    EXPECT_TRUE(facade.contextFiles().isEmpty());
    EXPECT_EQ(facade.totalContextChars(), 0);
    EXPECT_EQ(facade.pendingImages().size(), 1) << "clearing leaves the images waiting for the next question";
    facade.removeImage(facade.pendingImages()[0].id);
    turn();
    EXPECT_TRUE(facade.pendingImages().isEmpty());
}

// The links the sheet offers follow the grants as the store publishes them, with nothing else
// drawing the facade again: a connect, a disconnect, and an older Microsoft grant whose services
// the launch moves into the settings while every connected flag stays as it was.
TEST(ContextFacadeLinkAccess, followsTheGrantsWithoutAnyOtherChange)
{
    struct Case
    {
        const char *name;
        // Fills the settings and the keychain before the store is constructed, so the store starts
        // up with these values in place.
        std::function<void(UserDefaults &, KeychainStore &)> stored;
        // Runs once the facade exists and its first answer has been checked. It is empty for the
        // case where the change comes from the launch itself.
        std::function<void(AppState &)> act;
        SourceKind kind;
        bool before;
        bool after;
    };
    // Builds a setup step for a complete grant: services, scope version and tokens valid for
    // another hour. The inner lambda captures the list by value because it runs after this one has
    // returned.
    const auto microsoftGrant = [](const QStringList &services) {
        return [services](UserDefaults &defaults, KeychainStore &keychain) {
            defaults.setStringList(u"microsoft.grantedServices"_s, services);
            defaults.setInteger(u"microsoft.scopeVersion"_s, 1);
            MicrosoftGrantStore::setTokens(
                MicrosoftTokens { u"EwB-old"_s, u"M.R3-refresh"_s, QDateTime::currentDateTimeUtc().addSecs(3600) },
                keychain);
        };
    };
    const Case cases[] = {
        { "Microsoft connects",
            [](UserDefaults &defaults, KeychainStore &) {
                defaults.setStringList(u"microsoft.grantedServices"_s, { u"files"_s });
            },
            [](AppState &store) {
                // The version is written before the flag changes, so the grant is complete by the
                // time the store publishes the connection.
                store.userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
                appstate::StoreTestSeam::setMicrosoftConnected(store, true);
            },
            SourceKind::oneDrive, false, true },
        { "Microsoft disconnects", microsoftGrant({ u"files"_s, u"oneNote"_s }),
            [](AppState &store) { store.microsoftGrant().disconnect(); }, SourceKind::oneNote, true, false },
        { "an older Microsoft grant's services move into the settings",
            [&](UserDefaults &defaults, KeychainStore &keychain) {
                microsoftGrant({})(defaults, keychain);
                // Starts from a complete grant and then takes the service list out of the settings
                // and puts it in the keychain, the older layout. Access is false until the list
                // has been moved.
                defaults.removeObject(u"microsoft.grantedServices"_s);
                keychain.set(R"(["files"])", u"microsoft.grantedServices"_s);
            },
            [](AppState &) {}, SourceKind::oneDrive, false, true },
        { "Google connects",
            [](UserDefaults &defaults, KeychainStore &) {
                Config::setGoogleGrantedServices({ GoogleService::docs }, defaults);
                defaults.setInteger(u"google.scopeVersion"_s, 8);
            },
            [](AppState &store) { appstate::StoreTestSeam::setGoogleConnected(store, true); }, SourceKind::doc, false,
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Home directory, keychain and settings are new for each case, so a grant left by one
        // can't give access in the next.
        test::TempHome home;
        const auto keychain = std::make_shared<InMemoryKeychainStore>();
        UserDefaults defaults = UserDefaults::inMemory();
        c.stored(defaults, *keychain);
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.credentialStore = keychain;
        AppState store { std::move(dependencies) };
        // Declared after the store it refers to, so it is destroyed before it.
        ContextFacade facade { store };
        // Checked before the event loop gets to run, which is what lets the older grant still read
        // as false here although the store has already been constructed.
        EXPECT_EQ(facade.hasLinkAccess(c.kind), c.before);

        c.act(store);
        // Waits on the facade's answer itself, since the number of turns a change needs differs
        // between the cases.
        EXPECT_TRUE(test::waitUntil([&] { return facade.hasLinkAccess(c.kind) == c.after; }));
    }
}

} // namespace VELMORA_UNITY_ID
