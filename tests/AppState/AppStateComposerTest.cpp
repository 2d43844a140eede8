/*
 * Drives the store's composer through dictation and custom prompts, then checks the composer text,
 * the last error and the stored defaults. The fixture rebuilds the store around a hand-moved
 * clock, a scripted microphone and a scripted transcriber, so a test decides what is heard, what
 * comes back and when time passes. A press of the dictation toggle takes one of two paths: during
 * a recording it opens or closes a window over the live transcript, and outside one it starts or
 * ends a microphone take that goes to the transcriber. The second path is asynchronous, so its
 * tests wait for a state or a message before the next step.
 */
#include "AppStateTestFixture.h"

#include "AppState/Composer/Composer.h"
#include "AppState/StoreRules/ComposerRules.h"
#include "Config/Config.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Transcription/PromptDictation.h"
#include "support/RunAsync.h"
#include "support/ScriptedMicrophoneCapture.h"
#include "support/ScriptedTranscriptionService.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using RecordingStatus = appstate::RecordingStatus;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class Composer : public StoreFixture
{
protected:
    // The store is rebuilt in the body because the base class is constructed before the clock,
    // microphone and transcriber exist. One clock fills all three clock roles, so a single advance
    // moves them together.
    Composer()
    {
        AppStateDependencies dependencies;
        dependencies.transcriber = transcriber;
        dependencies.dictationCapture = microphone.capture();
        dependencies.dictationClock = &clock;
        dependencies.dictationSleeper = &clock;
        dependencies.storeClock = &clock;
        rebuildStore(std::move(dependencies));
    }
    ~Composer() override
    {
        // The store was given raw pointers to the clock, and members of this class are destroyed
        // before those of the base. Dropping the store here, then draining what it posted, keeps
        // late work from reaching a dead clock or microphone.
        state.reset();
        async::drainPostedWork();
    }

    appstate::ComposerText composer()
    {
        // Both closures capture the fixture and look at its text when called, so an edit made
        // between two presses is seen. They must not outlive the fixture.
        return { [this] { return text; }, [this](const QString &value) { text = value; } };
    }
    TranscriptEntry line(TranscriptSource source, const QString &words, std::chrono::seconds offset)
    {
        // The offset counts from the clock's present time, so -5s is a line that began five
        // seconds ago. Every call makes a new id, even for the same words.
        return TranscriptEntry(QUuid::createUuid(), source, words, clock.now().addSecs(offset.count()));
    }
    PromptDictation::State::Kind dictationState() const { return state->recordingState().dictation->state().kind; }

    ManualClock clock;
    ScriptedMicrophoneCapture microphone;
    std::shared_ptr<ScriptedTranscriptionService> transcriber = std::make_shared<ScriptedTranscriptionService>();
    QString text;
};

QuickPrompt customPrompt(const QString &id, const QString &title)
{
    // The prompt is derived from the title: "Risks" gives "Risks please". It is therefore not
    // blank unless a test overwrites it.
    return QuickPrompt { id, u"✨"_s, title, std::nullopt, QString(), title + u" please"_s, true };
}

} // namespace

TEST_F(Composer, inCallDictationTakesOnlyTheUsersOwnWordsSpokenInTheWindow)
{
    // The status has to be set before the press, since it selects the transcript window instead of
    // the microphone.
    seam::setStatus(*state, RecordingStatus::recording);
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"said before"_s, -5s) });
    text = u"Summarize  "_s;
    state->composer().toggleDictation(composer());
    ASSERT_EQ(state->composer().dictationWindowStart().value(), clock.now());

    // A line that started before the window ended inside it; the far side spoke within it.
    seam::setTranscript(*state,
        { line(TranscriptSource::mic, u"said before"_s, -5s), line(TranscriptSource::mic, u" the budget "_s, 0s),
            line(TranscriptSource::system, u"their words"_s, 1s), line(TranscriptSource::mic, u"\n"_s, 2s),
            line(TranscriptSource::mic, u"for Q3"_s, 3s) });
    // Words not yet final count too, again from the mic side alone. The pieces are trimmed, blank
    // ones dropped and the rest joined by single spaces: "Summarize  ", " the budget ", "\n", "for
    // Q3" and "please" become "Summarize the budget for Q3 please". The line at 0s starts exactly
    // when the window opens and is included. The clock never moves here, so lines at 2s and 3s are
    // accepted although they lie ahead of it.
    seam::setProvisional(
        *state, { { TranscriptSource::system, u"still theirs"_s }, { TranscriptSource::mic, u"please"_s } });
    state->composer().toggleDictation(composer());
    EXPECT_FALSE(state->composer().dictationWindowStart().value());
    EXPECT_EQ(text, u"Summarize the budget for Q3 please"_s);
    EXPECT_FALSE(state->contextState().lastError.value());
    EXPECT_EQ(dictationState(), PromptDictation::State::idle) << "the microphone service stays off in a call";

    // Two presses with only the far side speaking in between.
    seam::setProvisional(*state, {});
    // The provisional words were cleared first; otherwise "please" could be picked up again and
    // the window would not be empty.
    state->composer().toggleDictation(composer());
    seam::setTranscript(*state, { line(TranscriptSource::system, u"only them"_s, 10s) });
    state->composer().toggleDictation(composer());
    EXPECT_EQ(state->contextState().lastError.value(), u"Nothing was transcribed in that window."_s);
    EXPECT_EQ(text, u"Summarize the budget for Q3 please"_s);
}

TEST_F(Composer, pressesWhileTheRecordingIsBetweenStatesDoNothing)
{
    for (const RecordingStatus::Kind kind :
        { RecordingStatus::paused, RecordingStatus::starting, RecordingStatus::stopping }) {
        seam::setStatus(*state, kind);
        state->composer().toggleDictation(composer());
        // Runs anything the press may have queued, so that a delayed start would show up in the
        // checks below.
        async::drainPostedWork();
        EXPECT_FALSE(state->composer().dictationWindowStart().value());
        EXPECT_EQ(dictationState(), PromptDictation::State::idle);
    }
}

TEST_F(Composer, dictationOutsideACallAppendsTheTranscribedTakeOrSaysWhyNot)
{
    transcriber->reply = [](int, const ScriptedTranscriptionService::Call &) { return u" hello \n"_s; };
    // Whitespace alone counts as an empty composer: the result is "hello", with no separator in
    // front.
    text = u"  "_s;
    state->composer().toggleDictation(composer());
    // Starting is asynchronous, so speech has to wait until the take is listening.
    ASSERT_TRUE(waitUntil([&] { return dictationState() == PromptDictation::State::listening; }));
    microphone.speakOneSecond();
    clock.advance(1s);
    state->composer().toggleDictation(composer());
    ASSERT_TRUE(waitUntil([&] { return text == u"hello"_s; })) << "an empty composer takes the text as it is";
    EXPECT_EQ(dictationState(), PromptDictation::State::idle);

    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // as returning void.
    transcriber->reply = [](int, const ScriptedTranscriptionService::Call &) -> QString {
        throw Error(u"the engine is unavailable"_s);
    };
    state->composer().toggleDictation(composer());
    ASSERT_TRUE(waitUntil([&] { return dictationState() == PromptDictation::State::listening; }));
    microphone.speakOneSecond();
    clock.advance(1s);
    state->composer().toggleDictation(composer());
    ASSERT_TRUE(waitUntil([&] { return state->contextState().lastError.value().has_value(); }));
    EXPECT_EQ(state->contextState().lastError.value(), u"Dictation failed — the engine is unavailable"_s);
    EXPECT_EQ(dictationState(), PromptDictation::State::idle) << "the error is cleared";
    EXPECT_EQ(text, u"hello"_s);

    microphone.failStart = true;
    state->composer().toggleDictation(composer());
    // The previous failure is still in place, so waiting for just any error would end at once. The
    // wait looks for a change, and the check after it pins the new message.
    ASSERT_TRUE(waitUntil(
        [&] { return state->contextState().lastError.value() != u"Dictation failed — the engine is unavailable"_s; }));
    EXPECT_EQ(state->contextState().lastError.value(), u"Could not start dictation — no microphone"_s);
}

TEST_F(Composer, newPromptDraftsAreCustomAndStartFromTheTrimmedText)
{
    state->composer().beginPromptFromText(u"  \n "_s);
    const std::optional<PromptDraft> empty = state->composer().promptDraft().value();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->id.startsWith(u"custom-"_s));
    // Seven characters for "custom-" and 36 for a UUID written with hyphens and without braces.
    EXPECT_EQ(empty->id.size(), 7 + 36);
    EXPECT_EQ(empty->icon, u"✨"_s);
    EXPECT_TRUE(empty->prompt.isEmpty());
    EXPECT_TRUE(empty->isNew);

    state->composer().beginPromptFromText(u" List the risks\n"_s);
    EXPECT_EQ(state->composer().promptDraft().value()->prompt, u"List the risks"_s);
    // The first draft was copied out, so its id can still be compared after the second draft has
    // taken its place.
    EXPECT_NE(state->composer().promptDraft().value()->id, empty->id);
}

TEST_F(Composer, savingAndDeletingCustomPromptsKeepsOrderAndTheStoredList)
{
    const QuickPrompt a = customPrompt(u"custom-A"_s, u"Risks"_s);
    const QuickPrompt b = customPrompt(u"custom-B"_s, u"Owners"_s);
    ASSERT_TRUE(state->composer().saveCustomPrompt(a));
    ASSERT_TRUE(state->composer().saveCustomPrompt(b));
    // Same id, new title: the save finds the entry by id and keeps its position ahead of the other
    // prompt.
    QuickPrompt renamed = a;
    renamed.title = u"Top risks"_s;
    ASSERT_TRUE(state->composer().saveCustomPrompt(renamed));
    EXPECT_EQ(state->composer().customPrompts().value(), (QList<QuickPrompt> { renamed, b })) << "replaced in place";
    EXPECT_EQ(Config::customPrompts(UserDefaults::standard()), (QList<QuickPrompt> { renamed, b }));

    // The same list again writes nothing.
    UserDefaults::standard().removeObject(u"prompts.custom"_s);
    // With the key removed, any write would bring it back, which makes a skipped write observable.
    ASSERT_TRUE(state->composer().saveCustomPrompt(b));
    EXPECT_FALSE(UserDefaults::standard().contains(u"prompts.custom"_s));

    // Neither a built-in id nor an empty prompt is a custom prompt.
    QuickPrompt builtIn = customPrompt(u"summary"_s, u"Mine"_s);
    QuickPrompt blank = customPrompt(u"custom-C"_s, u"Blank"_s);
    blank.prompt = u"  "_s;
    for (const QuickPrompt &refused : { builtIn, blank }) {
        // Both refusals give the same message, so it is cleared each time to prove that the
        // current one set it.
        seam::setLastError(*state, std::nullopt);
        EXPECT_FALSE(state->composer().saveCustomPrompt(refused));
        EXPECT_EQ(state->contextState().lastError.value(), u"A custom prompt needs a prompt text."_s);
    }
    EXPECT_EQ(state->composer().customPrompts().value().size(), 2);

    seam::setDesignedPromptWorkflows(
        *state, QHash<QString, PromptWorkflow> { { u"custom-gone"_s, PromptWorkflow {} } });
    seam::setPromptWorkflowSources(*state, QHash<QString, QList<WorkflowApp>> { { u"custom-gone"_s, {} } });
    // No prompt has this id, yet its leftover workflow and sources are still removed.
    state->composer().deleteCustomPrompt(u"custom-gone"_s);
    EXPECT_EQ(state->composer().customPrompts().value().size(), 2);
    EXPECT_TRUE(state->assistant().designedPromptWorkflows.value().isEmpty());
    EXPECT_TRUE(state->assistant().promptWorkflowSources.value().isEmpty());

    state->composer().deleteCustomPrompt(u"custom-A"_s);
    EXPECT_EQ(state->composer().customPrompts().value(), QList<QuickPrompt> { b });
    EXPECT_EQ(Config::customPrompts(UserDefaults::standard()), QList<QuickPrompt> { b });
}

TEST_F(Composer, storedPromptsThatDoNotReadAreReportedAndNeverLost)
{
    const QByteArray garbage = "{not json";
    UserDefaults::standard().setData(u"prompts.custom"_s, garbage);
    // Stored prompts are read when the store is built, so the bytes must be in place before this
    // rebuild.
    rebuildStore(AppStateDependencies {});
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Your custom prompts couldn't be read — they are kept as they were."_s);
    EXPECT_TRUE(state->composer().customPrompts().value().isEmpty());

    const QuickPrompt a = customPrompt(u"custom-A"_s, u"Risks"_s);
    // The first save after a failed read moves the old bytes to a separate key before the new list
    // takes their place.
    ASSERT_TRUE(state->composer().saveCustomPrompt(a));
    EXPECT_EQ(UserDefaults::standard().data(u"prompts.custom.unreadable"_s), garbage);
    EXPECT_EQ(Config::customPrompts(UserDefaults::standard()), QList<QuickPrompt> { a });

    // One bad element: the others read, the bad one stays stored behind them.
    UserDefaults::standard().setData(u"prompts.custom"_s,
        R"([{"id":"custom-A","icon":"x","title":"Risks","tooltip":"","prompt":"Risks please","isCustom":true},{"id":7}])");
    rebuildStore(AppStateDependencies {});
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Some of your custom prompts couldn't be read — they are kept as they were."_s);
    EXPECT_EQ(state->composer().customPrompts().value().size(), 1);
}

} // namespace VELMORA_UNITY_ID
