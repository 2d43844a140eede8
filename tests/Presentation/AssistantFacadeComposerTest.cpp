/*
 * Drives the composer through the facade, from a call such as ask or toggleDictation into the
 * store and back out as facade properties and signals. The fixture tests change the store directly
 * and then call turn(), because the facade takes over store changes only after the store's
 * operation has returned. The last test builds its own store with a scripted microphone, a
 * scripted transcriber and a manual clock, and waits on conditions because the dictation there
 * runs asynchronously.
 */
#include "FacadeTestFixture.h"
#include "Platform/Async/Clock.h"
#include "Presentation/AssistantFacade.h"
#include "Transcription/PromptDictation.h"
#include "support/RunAsync.h"
#include "support/ScriptedMicrophoneCapture.h"
#include "support/ScriptedTranscriptionService.h"

#include <QSignalSpy>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using RecordingStatus = AppState::RecordingStatus;
using namespace Qt::StringLiterals;

namespace {

using seam = appstate::StoreTestSeam;
using AssistantComposer = FacadeTest<AssistantFacade>;

ImportedContextFile localFile(const QString &name)
{
    ImportedContextFile file;
    file.name = name;
    file.origin = ImportedContextOrigin(ImportedContextOrigin::local);
    return file;
}

} // namespace

TEST_F(AssistantComposer, aHeldQuestionShowsItsClarifyingQuestionsAndAPromptDraftShowsInTheEditor)
{
    // Two attached files with a question that names neither lead to one clarifying question with
    // two options.
    seam::setContextFiles(store, { localFile(u"Q3 plan.pdf"_s), localFile(u"Hiring plan.docx"_s) });
    QSignalSpy questions(&facade, &AssistantFacade::clarificationQuestionsChanged);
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
    // The draft prompt is the given text with its outer spaces trimmed.
    EXPECT_EQ(facade.promptDraft().prompt, u"List the risks"_s);
}

TEST_F(AssistantComposer, inCallDictationAppendsTheUsersWordsToTheComposersText)
{
    // With the status set to recording, toggling dictation opens the capture from the call.
    seam::setStatus(store, RecordingStatus::recording);
    facade.setComposerText(u"Summarize"_s);
    facade.toggleDictation();
    turn();
    EXPECT_TRUE(facade.callDictationOpen());
    // The line is dated five seconds ahead so that it falls after the moment the capture opened.
    seam::setTranscript(store,
        { TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::mic, u"the budget"_s, QDateTime::currentDateTimeUtc().addSecs(5)) });
    // Attached after the first text was set, so the count of 1 covers just the appended words.
    QSignalSpy text(&facade, &AssistantFacade::composerTextChanged);
    facade.toggleDictation();
    turn();
    EXPECT_FALSE(facade.callDictationOpen());
    EXPECT_EQ(facade.composerText(), u"Summarize the budget"_s);
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(facade.dictationState(), AssistantFacade::DictationState::idle);
}

TEST(AssistantComposerDictation, aTakeTheTimeLimitEndsStillReachesTheComposer)
{
    TempHome home;
    ManualClock clock;
    // The clock and the microphone are declared before the store, which is handed pointers to the
    // clock, so they are destroyed after it.
    ScriptedMicrophoneCapture microphone;
    const auto transcriber = std::make_shared<ScriptedTranscriptionService>();
    transcriber->reply = [](int, const ScriptedTranscriptionService::Call &) { return u"the budget"_s; };
    AppStateDependencies dependencies;
    dependencies.transcriber = transcriber;
    dependencies.dictationCapture = microphone.capture();
    dependencies.dictationClock = &clock;
    dependencies.dictationSleeper = &clock;
    AppState store(std::move(dependencies));
    AssistantFacade facade(store);

    facade.setComposerText(u"Summarize"_s);
    facade.toggleDictation();
    // Speech is fed in once the take is listening; the start is not immediate.
    ASSERT_TRUE(waitUntil([&] { return facade.dictationState() == AssistantFacade::DictationState::listening; }));
    microphone.speakOneSecond();
    // Reaching the limit on the manual clock ends the take without a second toggle, and the words
    // still have to be appended.
    clock.advance(PromptDictation::kAutoStop);
    ASSERT_TRUE(waitUntil([&] { return facade.composerText() == u"Summarize the budget"_s; }));
    ASSERT_TRUE(waitUntil([&] { return facade.dictationState() == AssistantFacade::DictationState::idle; }));
}

} // namespace VELMORA_UNITY_ID
