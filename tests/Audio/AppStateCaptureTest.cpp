// The store's recording start over the real captures and the private sound server: the capture
// checks pass, both tracks run, and the far side's played speech reaches the retained call audio.
#include "AppState/AppStateTestFixture.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"

#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/SystemAudioCapture.h"
#include "PulseTestSupport.h"
#include "Transcription/TranscriptionService.h"
#include "support/SpeechFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Answers each request at once with an empty transcript, so the outcome of the test rests on the
// captures and not on recognised text.
class SilentService final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
};

class StoreCaptureTest : public StoreFixture
{
};

} // namespace

TEST_F(StoreCaptureTest, ARealStartRecordsBothTracksAndRetainsTheFarSidesSpeech)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    // Makes the monitor of the microphone sink the default source before the recording starts. The
    // test plays nothing into that sink, so the phrase played into kOutputSink further down
    // belongs to the far side alone.
    ASSERT_TRUE(pulseTool(u"pactl"_s, { u"set-default-source"_s, kMicSink + u".monitor"_s }));
    const QString phrase = SpeechFixture::make(
        u"Let's agree on the launch date before the end of the week."_s, { 44100, 2, u"en-us"_s, 160, 0.3 });
    ASSERT_FALSE(phrase.isEmpty());

    UserDefaults::standard().setBool(u"consent.recording"_s, true);
    UserDefaults::standard().setBool(u"transcription.postStopFinalPass"_s, true); // retention on
    // An injected factory: the store must build through it, not the engine factory.
    AppStateDependencies dependencies;
    dependencies.transcriptionServiceFactory
        = [](TranscriptionEngine, QString, QString, QString, std::optional<QString>) {
              return std::make_shared<SilentService>();
          };
    // Both preferences are set before this call, so the rebuilt store starts out with consent and
    // retention in place. The engine is then chosen on the new store, not the old one.
    rebuildStore(std::move(dependencies));
    test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::local);
    const auto task = state->recordingStart().scheduleRecordingStart();
    ASSERT_TRUE(task);
    runAsync(task->wait());
    ASSERT_EQ(state->recording().status().value(), appstate::RecordingStatus(appstate::RecordingStatus::recording))
        << qPrintable(state->contextState().lastError.value().value_or(QString()));

    // Waits until the microphone track has delivered a buffer before any speech is played, which
    // shows that the recording is running and not merely reported as such.
    ASSERT_TRUE(waitUntil([&] { return state->recordingState().micCaptureDiagnostics->snapshot().bufferCount > 0; },
        std::chrono::seconds(10)));
    ASSERT_TRUE(playInto(kOutputSink, phrase));
    // Needs at least 32000 retained samples. This is an EXPECT, so a timeout still lets the test
    // go on to stop both captures below.
    EXPECT_TRUE(waitUntil(
        [&] { return state->retainedAudio().recorder()->sampleCount() >= 16000 * 2; }, std::chrono::seconds(10)));
    EXPECT_GT(state->recordingState().systemCaptureDiagnostics->snapshot().bufferCount, 0);

    state->recordingState().micCapture->stop();
    // The system capture stops through an awaitable, which has to be run to its end here, while
    // the microphone stops with a plain call.
    runAsync(state->recordingState().systemCapture->stop(TaskContext()));
}

} // namespace VELMORA_UNITY_ID
