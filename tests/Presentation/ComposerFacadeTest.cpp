/*
 * Covers the facade between the store and the composer view: clarifying questions, dictation,
 * focus, dock chips, Socratic counters, attachments, starting prompts and drafts handed over.
 * Commands go to the store, whose changes come back to the facade's properties and signals in a
 * later turn of the event loop, several changes together. Tests therefore call turn() between a
 * change and its check, and use signal spies to count how often the view is told. Work that runs
 * asynchronously is awaited with waitUntil() first.
 */
#include "Presentation/ComposerFacade.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Navigation/Navigation.h"
#include "Config/Config.h"
#include "FacadeTestFixture.h"
#include "Models/AI/AnswerStyle.h"
#include "Models/RecordingContext.h"
#include "Models/RecordingPromptAdapter.h"
#include "Platform/Async/Clock.h"
#include "Presentation/ChangeCoalescer.h"
#include "Transcription/PromptDictation.h"
#include "support/RunAsync.h"
#include "support/ScriptedMicrophoneCapture.h"
#include "support/ScriptedTranscriptionService.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using RecordingStatus = appstate::RecordingStatus;
using namespace Qt::StringLiterals;

namespace {

using seam = appstate::StoreTestSeam;
using ComposerFacadeTest = FacadeTest<ComposerFacade>;

// Marked as local because the clarification test needs files of the user's own; no content is set.
ImportedContextFile localFile(const QString &name)
{
    ImportedContextFile file;
    file.name = name;
    file.origin = ImportedContextOrigin(ImportedContextOrigin::local);
    return file;
}

} // namespace

TEST_F(ComposerFacadeTest, aHeldQuestionShowsItsClarifyingQuestionsAndAPromptDraftShowsInTheEditor)
{
    // Two files are in the context while the question names neither, which gets it held back with
    // one clarifying question offering two options.
    seam::setContextFiles(store, { localFile(u"Q3 plan.pdf"_s), localFile(u"Hiring plan.docx"_s) });
    // The spy starts before the question is asked, so its count of one covers the whole path up to
    // the turn.
    QSignalSpy questions(&facade, &ComposerFacade::clarificationQuestionsChanged);
    facade.ask(u"Summarise the deck"_s);
    EXPECT_FALSE(facade.hasPendingClarification()) << "not before the store's operation has returned";
    turn();
    EXPECT_TRUE(facade.hasPendingClarification());
    ASSERT_EQ(facade.clarificationQuestions().size(), 1);
    EXPECT_EQ(facade.clarificationQuestions().first().options.size(), 2);
    EXPECT_EQ(questions.count(), 1);

    facade.beginPromptFromText(u" List the risks "_s);
    turn();
    EXPECT_TRUE(facade.hasPromptDraft());
    // The text arrives in the editor without its surrounding blanks.
    EXPECT_EQ(facade.promptDraft().prompt, u"List the risks"_s);
}

// While a call is recorded, dictation takes its words from the microphone lines of the transcript.
// The first toggle opens it, and the second closes it and appends what was said in between.
TEST_F(ComposerFacadeTest, inCallDictationAppendsTheUsersWordsToTheComposersText)
{
    seam::setStatus(store, RecordingStatus::recording);
    facade.setComposerText(u"Summarize"_s);
    facade.toggleDictation();
    turn();
    EXPECT_TRUE(facade.callDictationOpen());
    // Dated five seconds ahead so that the line falls after the moment dictation was opened,
    // however quickly the test runs.
    seam::setTranscript(store,
        { TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::mic, u"the budget"_s, QDateTime::currentDateTimeUtc().addSecs(5)) });
    QSignalSpy text(&facade, &ComposerFacade::composerTextChanged);
    facade.toggleDictation();
    turn();
    EXPECT_FALSE(facade.callDictationOpen());
    // The spoken words are joined to the existing text with one space, and the view hears of it
    // once.
    EXPECT_EQ(facade.composerText(), u"Summarize the budget"_s);
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(facade.dictationState(), ComposerFacade::DictationState::idle);
}

// The token counts as a request only when it rises after the facade was built, so a composer
// created later does not grab the focus for an old one.
TEST_F(ComposerFacadeTest, aRaisedFocusTokenAsksForPromptFocus)
{
    store.navigation().focusComposer();
    ComposerFacade later(store);
    QSignalSpy focus(&later, &ComposerFacade::promptFocusRequested);
    turn();
    EXPECT_EQ(focus.count(), 0) << "a token raised before the facade existed asks nothing of it";

    store.navigation().focusComposer();
    turn();
    EXPECT_EQ(focus.count(), 1);
    // Another turn without a new token must not repeat the request.
    turn();
    EXPECT_EQ(focus.count(), 1);
}

TEST_F(ComposerFacadeTest, commandsReachTheStore)
{
    facade.setCallGoal(u"Agree the launch date"_s);
    EXPECT_EQ(store.assistant().callGoal.value(), u"Agree the launch date"_s);
    EXPECT_FALSE(store.assistant().goalWasProposed.value());

    // The opposite of the current value, so the call is a real change whatever the default is.
    const bool grounding = !store.assistant().useConnectedAppsInPrompts.value();
    facade.setUseConnectedAppsInPrompts(grounding);
    EXPECT_EQ(store.assistant().useConnectedAppsInPrompts.value(), grounding);
    EXPECT_EQ(Config::connectedAppsGroundingEnabled(UserDefaults::standard()), grounding)
        << "the store persists the switch";

    // Attached after the goal was set, yet it still sees the signal, because the facade announces
    // the change only in the turn that follows.
    QSignalSpy goal(&facade, &ComposerFacade::callGoalChanged);
    turn();
    EXPECT_EQ(facade.callGoal(), u"Agree the launch date"_s);
    EXPECT_EQ(facade.useConnectedAppsInPrompts(), grounding);
    EXPECT_EQ(goal.count(), 1);
}

TEST_F(ComposerFacadeTest, theAskRowOpensTheCommandPalette)
{
    ASSERT_FALSE(store.navigation().paletteOpen().value());
    facade.openCommandPalette();
    EXPECT_TRUE(store.navigation().paletteOpen().value());
}

namespace {

// Keeps the order of the chips, so the comparisons check their sequence as well.
QStringList dockIDs(const ComposerFacade &facade)
{
    QStringList ids;
    for (const QuickPrompt &chip : facade.dockChips())
        ids << chip.id;
    return ids;
}

} // namespace

// Two store changes, the status and a transcript line, fall into the same turn and have to reach
// the view as one signal.
TEST_F(ComposerFacadeTest, theDockFollowsTheTranscriptAndTheRecordingOnce)
{
    EXPECT_EQ(dockIDs(facade), (QStringList { u"agenda"_s, u"whattoask"_s, u"brainstorm"_s }));
    QSignalSpy changed(&facade, &ComposerFacade::dockChipsChanged);

    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    // A question from the other side of the call puts "answer" at the front of the dock, and
    // "agenda" and "brainstorm" leave it.
    appstate::StoreTestSeam::insertLine(store, 0,
        TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, u"Can we afford this?"_s, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(changed.count(), 0) << "nothing reaches the facade inside the store's turn";
    turn();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(dockIDs(facade), (QStringList { u"answer"_s, u"summary"_s, u"whattoask"_s }));
}

// Guards against refreshing the view for each token of an answer. The coalescer is looked up as a
// child of the facade so that the test sees whether an update is scheduled, not merely whether a
// signal came out.
TEST_F(ComposerFacadeTest, aStreamingAnswerRefreshesNothingButWhatWasAskedMovesTheDock)
{
    auto *changes = facade.findChild<ChangeCoalescer *>();
    // The pointer is dereferenced below, so the test cannot go on without it.
    ASSERT_NE(changes, nullptr);
    const test::Announcements announcements(facade);

    store.liveAnswer().start(u"Set the agenda"_s, u"agenda"_s, std::nullopt, QUuid::createUuid(),
        QDateTime::currentDateTimeUtc(), std::nullopt);
    // Has to be read before turn(), which runs the scheduled update.
    EXPECT_TRUE(changes->isScheduled()) << "a new prompt id can move the dock";
    turn();
    EXPECT_FALSE(dockIDs(facade).contains(u"agenda"_s)) << "what is being asked is not offered again";
    // Taken as the baseline after the start of the answer, so the final comparison covers the
    // tokens alone.
    const qsizetype afterStart = announcements.count();
    EXPECT_EQ(afterStart, 2) << "the dock's change alone: its prompts and its chips";

    for (int token = 0; token < 100; ++token) {
        store.liveAnswer().appendText(u"word "_s);
        // Checked for every token before its turn, so a failure names the first token that
        // scheduled an update.
        EXPECT_FALSE(changes->isScheduled()) << "token " << token;
        turn();
    }
    // A hundred tokens later the number of announcements is still the two from the start.
    EXPECT_EQ(announcements.count(), afterStart);
}

// The remaining exchanges depend on the recording status as well as on the exchanges made. While
// recording, one is left at first, and after it the answer is no longer withheld.
TEST_F(ComposerFacadeTest, socraticCountersFollowTheRecordingAndTheExchanges)
{
    EXPECT_FALSE(facade.socraticWillWithhold());
    seam::setSocraticModeEnabled(store, true);
    seam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    EXPECT_TRUE(facade.socraticWillWithhold());
    EXPECT_EQ(facade.socraticRemainingExchanges(), 1);
    seam::setSocraticExchanges(store, 1);
    turn();
    EXPECT_FALSE(facade.socraticWillWithhold());
    seam::setStatus(store, appstate::RecordingStatus::idle);
    turn();
    // Back at idle the counter reads 2, more than the 1 at the start of the recording, so it
    // cannot be one fixed allowance less the exchanges.
    EXPECT_EQ(facade.socraticRemainingExchanges(), 2);
}

// Builds its own store because dictation outside a call needs a scripted microphone, transcriber
// and clock, which have to be in place before the store is constructed. The take is ended by its
// time limit, not by a second toggle.
TEST(ComposerFacadeDictation, aTakeTheTimeLimitEndsStillReachesTheComposer)
{
    TempHome home;
    // Clock and microphone are declared ahead of the store, which gets pointers to the clock;
    // locals are destroyed in reverse order, so they outlive the store and the facade.
    ManualClock clock;
    ScriptedMicrophoneCapture microphone;
    const auto transcriber = std::make_shared<ScriptedTranscriptionService>();
    transcriber->reply = [](int, const ScriptedTranscriptionService::Call &) { return u"the budget"_s; };
    AppStateDependencies dependencies;
    dependencies.transcriber = transcriber;
    dependencies.dictationCapture = microphone.capture();
    dependencies.dictationClock = &clock;
    // The same clock tells the time and runs the sleeps, so a single advance moves both together.
    dependencies.dictationSleeper = &clock;
    AppState store(std::move(dependencies));
    ComposerFacade facade(store);

    facade.setComposerText(u"Summarize"_s);
    facade.toggleDictation();
    // Speech and time must come after listening has begun; advancing earlier would not run down
    // the limit of this take.
    ASSERT_TRUE(waitUntil([&] { return facade.dictationState() == ComposerFacade::DictationState::listening; }));
    microphone.speakOneSecond();
    // Moves time by the full limit in one step, so the test does not wait for real.
    clock.advance(PromptDictation::kAutoStop);
    ASSERT_TRUE(waitUntil([&] { return facade.composerText() == u"Summarize the budget"_s; }));
    // The text and the state are awaited separately, since the end of the take and the arrival of
    // its words need not fall into the same turn.
    ASSERT_TRUE(waitUntil([&] { return facade.dictationState() == ComposerFacade::DictationState::idle; }));
}

// Follows a context file and an image from request to removal, then an import whose facade
// disappears midway. Outcomes arrive through a callback, the lists through the store.
TEST_F(ComposerFacadeTest, attachmentsReportTheirOutcomesAndShowInTheComposersLists)
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file object is destroyed on return, which flushes and closes the file before the
        // request reaches the facade.
        return AttachmentRequest { QUuid::createUuid(), QUrl::fromLocalFile(file.fileName()) };
    };
    // Empty until the callback runs, so a batch that reported no outcomes would still differ from
    // one that has not ended.
    std::optional<QList<AttachmentOutcome>> imported;
    facade.importContext(
        { write(u"notes.md"_s, "the notes") }, [&](const QList<AttachmentOutcome> &outcomes) { imported = outcomes; });
    ASSERT_TRUE(waitUntil([&] { return imported.has_value(); }));
    turn();
    ASSERT_EQ(facade.contextFiles().size(), 1);
    // The outcome carries the id under which the file is listed, the same id that removal needs
    // later.
    EXPECT_EQ(imported->first().added, facade.contextFiles().first().id);
    EXPECT_FALSE(facade.contextImporting());

    std::optional<QList<AttachmentOutcome>> attached;
    facade.attachImages(
        { write(u"shot.png"_s, "png") }, [&](const QList<AttachmentOutcome> &outcomes) { attached = outcomes; });
    ASSERT_TRUE(waitUntil([&] { return attached.has_value(); }));
    turn();
    ASSERT_EQ(facade.pendingImages().size(), 1);
    facade.removeImage(*attached->first().added);
    facade.removeContextFile(*imported->first().added);
    turn();
    EXPECT_TRUE(facade.pendingImages().isEmpty());
    EXPECT_TRUE(facade.contextFiles().isEmpty());

    // A composer gone before its batch ends is not called back.
    bool calledBack = false;
    // A second facade on the same store, so that it can be destroyed while the store carries on
    // with the import.
    auto gone = std::make_unique<ComposerFacade>(store);
    gone->importContext({ write(u"late.txt"_s, "late") }, [&](const QList<AttachmentOutcome> &) { calledBack = true; });
    gone.reset();
    // The list was emptied above, so a file in it now is the late one: the import is completed
    // even though nobody is called back.
    ASSERT_TRUE(waitUntil([&] { return !store.contextState().contextFiles.value().isEmpty(); }));
    // Gives a callback that was still queued the chance to run before the flag is read.
    turn();
    EXPECT_FALSE(calledBack);
}

// Two changes apply to the built-in prompts, in this order: first the wording for a lecture, then
// the concise style on the adapted text. The title follows the recording kind alone.
TEST_F(ComposerFacadeTest, theComposerStartsFromPromptsWordedForTheRecordingAndStyle)
{
    QuickPrompt own;
    own.id = QuickPrompt::customIDPrefix() + u"1"_s;
    own.icon = u"✨"_s;
    own.title = u"Risks"_s;
    own.prompt = u"List the risks"_s;
    seam::setCustomPrompts(store, { own });
    seam::setRecordingContextSelection(store, RecordingContextSelection(RecordingContextSelection::Mode::lecture));
    seam::setAnswerStyle(store, AnswerStyle::concise);
    turn();
    const QList<QuickPrompt> prompts = facade.startingPrompts();
    ASSERT_EQ(prompts.size(), QuickPrompts::all().size() + 1);
    // Comparing by index also proves that the built-in prompts keep their order.
    for (qsizetype i = 0; i < QuickPrompts::all().size(); ++i) {
        const QuickPrompt expected
            = RecordingPromptAdapter::adapt(QuickPrompts::all()[i], RecordingContextKind::lecture);
        EXPECT_EQ(prompts[i].title, expected.title);
        EXPECT_EQ(prompts[i].prompt, AnswerStyle(AnswerStyle::concise).applied(expected.prompt));
    }
    EXPECT_EQ(prompts.constLast(), own) << "the user's own prompts come last, unchanged";
}

// Taking a draft returns it and clears it in the store, so a second call gets nothing and the text
// cannot be inserted twice.
TEST_F(ComposerFacadeTest, aHandedDraftIsTakenUpOnce)
{
    store.composer().handText(u"Quote"_s);
    EXPECT_EQ(facade.takeComposerDraft(), u"Quote"_s);
    EXPECT_FALSE(facade.takeComposerDraft());
    store.composer().replaceDraft(QString());
    // An optional holding an empty string differs from an empty optional, so this fails if the
    // blank draft is treated as none.
    EXPECT_EQ(facade.takeComposerDraft(), QString()) << "an empty one is taken up too";
    EXPECT_FALSE(store.composer().draft().value());
}

} // namespace VELMORA_UNITY_ID
