// A live call on the published models through the store's own road: the recording start builds the
// chunkers and the chunk road as a call does, the engine comes from the app's factory, and each
// track's live transcript is held to that engine's word error rate on the whole recording of the
// same track. What the window shows must be what the saved call keeps.

#include "AppState/AppStateTestFixture.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "RealWhisperFixture.h"

#include "Audio/Permissions.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "support/PublishedParakeet.h"
#include "support/RealWhisperModels.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Turn
{
    bool far; // the far side's track, else the microphone's
    QString text;
    double gapBefore; // seconds after the previous turn ends; negative overlaps it
};

// Two people on two tracks: turns with short overlaps, a pause of several seconds, and the far
// side's monologue across many seams, with numbers and names.
const std::vector<Turn> &callTurns()
{
    static const std::vector<Turn> turns {
        { false, u"Good morning, this is Daniel from the planning team. Thanks for making time today."_s, 0.5 },
        { true, u"Morning Daniel, happy to help. I have the numbers from last quarter in front of me."_s, 0.6 },
        { false, u"Great. Can you walk me through the revenue and the hiring plan?"_s, 0.5 },
        { true, u"Of course. Revenue came in at four point two million, about eleven percent above the forecast."_s,
            0.7 },
        { true, u"Most of the growth came from the enterprise accounts in Germany and Japan."_s, 0.3 },
        { true, u"The consumer side was flat. On hiring, we planned for twenty new engineers and signed fourteen."_s,
            0.4 },
        { true, u"Six offers are still open, and we expect answers by the end of March."_s, 0.3 },
        { true, u"The budget for contractors is almost used up, so we need a decision before the board meeting."_s,
            0.5 },
        { true, u"Priya will send the detailed report to everyone on Thursday."_s, 0.3 },
        { false, u"That sounds good. Who owns the contractor budget right now?"_s, 4.5 },
        { true, u"Marcus owns it until the end of the month, then it moves to the finance team."_s, 0.6 },
        { false, u"Okay, let us set up a call with Marcus on Monday at nine."_s, -0.5 },
        { true, u"I will send the invitation this afternoon."_s, 0.5 },
        { false, u"Before we finish, where does the budget for the new office stand?"_s, 3.0 },
        { true, u"The new office in Lisbon costs two hundred and fifty thousand euros this year."_s, 0.6 },
        { true, u"We signed the lease on the first of May, and the team moves in after the summer."_s, 0.3 },
        { false, u"Good. Please send me the contract when you can, and copy Elena."_s, 0.5 },
        { true, u"Will do. I will talk to you next week."_s, 0.5 },
        { false, u"Perfect. Thank you, and have a good weekend."_s, 0.6 },
    };
    return turns;
}

// One speaker without a break longer than a breath.
const QStringList &monologue()
{
    static const QStringList sentences {
        u"Let me give you the full picture of the release before we close the quarter."_s,
        u"The mobile app passed its security review on the second of June."_s,
        u"The desktop version still has three open issues, and Hannah is fixing the last of them."_s,
        u"We moved the launch event to the fourteenth, because the venue in Berlin was booked."_s,
        u"Marketing has prepared two campaigns, one for existing customers and one for new ones."_s,
        u"The support team will double its hours during the first week after the launch."_s,
        u"We expect about eight hundred new accounts in the first month."_s,
        u"If the numbers are lower, we will extend the trial from fourteen to thirty days."_s,
        u"The pricing stays the same for everyone who signs up before the end of July."_s,
        u"Our partners in Canada will get the new version one week later than everyone else."_s,
        u"Sales wants a short video for each feature, and the design team has already started on them."_s,
        u"The server costs went up by nine percent, mostly because of the new backups."_s,
        u"Finally, please send your questions to Oliver by Wednesday, so he can answer them in the next update."_s,
    };
    return sentences;
}

struct Call
{
    std::vector<float> mic, system; // 16 kHz, of equal length
    QString micSaid, systemSaid;
};

std::vector<float> speech(const QString &text, const QString &voice, int wordsPerMinute)
{
    SpeechOptions options;
    options.voice = voice;
    options.wordsPerMinute = wordsPerMinute;
    options.padSeconds = 0.0;
    options.dither = true;
    QString error;
    const QString path = SpeechFixture::make(text, options, &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return SpeechFixture::readWav(path).samples;
}

Call twoTrackCall()
{
    Call call;
    size_t end = 0;
    QStringList mic, system;
    for (const Turn &turn : callTurns()) {
        const std::vector<float> spoken = speech(turn.text, turn.far ? u"en-gb"_s : u"en-us"_s, turn.far ? 175 : 160);
        const size_t start = size_t(std::max<double>(0, double(end) + turn.gapBefore * 16000));
        std::vector<float> &track = turn.far ? call.system : call.mic;
        const size_t length = std::max({ call.mic.size(), call.system.size(), start + spoken.size() });
        call.mic.resize(length, 0.0f);
        call.system.resize(length, 0.0f);
        std::copy(spoken.begin(), spoken.end(), track.begin() + qsizetype(start));
        end = start + spoken.size();
        (turn.far ? system : mic).append(turn.text);
    }
    call.mic.resize(call.mic.size() + 16000, 0.0f);
    call.system.resize(call.mic.size(), 0.0f);
    call.micSaid = mic.join(u' ');
    call.systemSaid = system.join(u' ');
    return call;
}

Call monologueCall()
{
    Call call;
    for (const QString &sentence : monologue()) {
        const std::vector<float> spoken = speech(sentence, u"en-us"_s, 170);
        call.system.insert(call.system.end(), spoken.begin(), spoken.end());
        call.system.insert(call.system.end(), 3200, 0.0f); // a breath
    }
    call.mic.assign(call.system.size(), 0.0f);
    call.systemSaid = monologue().join(u' ');
    return call;
}

// The store with its recording start as the app runs it, over stand-in captures the test feeds,
// and a factory that hands out the engine under test.
class LiveCallGate : public StoreFixture
{
protected:
    void build(std::function<std::shared_ptr<TranscriptionService>()> makeEngine)
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.transcriptionServiceFactory = [makeEngine](TranscriptionEngine, QString, QString, QString,
                                                       std::optional<QString>) { return makeEngine(); };
        dependencies.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::granted; };
        dependencies.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
        AppStateDependencies::CaptureStandIns captures;
        captures.startSystem
            = [this](TaskContext, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
            systemBuffer = std::move(onBuffer);
            co_return;
        };
        captures.stopSystem = [](TaskContext) -> QCoro::Task<void> { co_return; };
        captures.startMicrophone
            = [this](TaskContext, bool, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
            micBuffer = std::move(onBuffer);
            co_return;
        };
        captures.stopMicrophone = [] {};
        dependencies.hooks.captureStandIns = captures;
        rebuildStore(std::move(dependencies));
        seam::dropTranscriber(*state);
        UserDefaults::standard().setBool(u"consent.recording"_s, true);
    }

    void pump()
    {
        QCoreApplication::processEvents();
        clock.settle();
    }

    // Until no chunk is in flight; the store's clock stands still meanwhile, as the audio does.
    void drain()
    {
        const auto lease = state->transcriptionRoute().activeChunkRouteLease();
        ASSERT_TRUE(waitUntil(
            [&] {
                pump();
                return !lease || lease->inFlight() == 0;
            },
            std::chrono::minutes(5)));
    }

    struct Heard
    {
        QString mic, system;
    };

    // The call fed in the 10 ms blocks a sound server delivers, each chunk decoded before the
    // audio goes on, then stopped; what the window shows per track, checked against the saved call.
    Heard live(const Call &call)
    {
        const auto task = state->recordingStart().scheduleRecordingStart();
        EXPECT_TRUE(task);
        if (!task)
            return {};
        runAsync(task->wait());
        EXPECT_EQ(state->recording().status().value().kind, appstate::RecordingStatus::recording);
        EXPECT_TRUE(systemBuffer && micBuffer);
        if (!systemBuffer || !micBuffer)
            return {};
        const AudioFormat format { 16000, 1, AudioFormat::SampleType::float32, true };
        for (size_t at = 0; at < call.mic.size(); at += 160) {
            const qsizetype count = qsizetype(std::min<size_t>(160, call.mic.size() - at));
            systemBuffer(AudioBuffer::interleaved(format, call.system.data() + at, count));
            micBuffer(AudioBuffer::interleaved(format, call.mic.data() + at, count));
            clock.advance(10ms);
            if ((at / 160) % 50 == 0)
                drain();
        }
        drain();
        state->recording().toggleRecording();
        EXPECT_TRUE(waitUntil(
            [&] {
                pump();
                return state->recording().status().value().kind == appstate::RecordingStatus::idle;
            },
            std::chrono::minutes(5)));

        Heard heard;
        QStringList shown;
        for (const TranscriptEntry &line : state->recordingState().transcript.value()) {
            (line.source() == TranscriptSource::mic ? heard.mic : heard.system) += u' ' + line.text();
            shown.append(line.text());
        }
        QStringList saved;
        bool found = false;
        if (const auto store = state->savedCalls().sessionStore())
            for (const SavedSession &session : store->list())
                if (session.id == state->contextState().currentSessionID) {
                    found = true;
                    for (const TranscriptEntry &line : session.entries)
                        saved.append(line.text());
                }
        EXPECT_TRUE(found) << "the call was not saved";
        EXPECT_EQ(saved, shown) << "the saved call differs from what the window showed";
        return heard;
    }

    void holdToTheWholeRecording(const QString &engineName, const Call &call, const Heard &heard, double points,
        const std::function<QString(const std::vector<float> &, const QString &)> &whole)
    {
        for (const auto &[track, said, samples, text] :
            { std::tuple { u"microphone"_s, call.micSaid, &call.mic, heard.mic },
                std::tuple { u"far side"_s, call.systemSaid, &call.system, heard.system } }) {
            if (said.isEmpty()) {
                EXPECT_EQ(normalizedWords(text), QStringList()) << "heard on a silent track: " << qPrintable(text);
                continue;
            }
            SCOPED_TRACE(track.toStdString());
            const QString wholeText = whole(*samples, track);
            const double wholeRate = wordErrorRate(said, wholeText) * 100;
            const double liveRate = wordErrorRate(said, text) * 100;
            std::fprintf(stderr, "[live gate] %s %s, %.1f s: whole %.1f %%, live %.1f %%\n  live:  %s\n  whole: %s\n",
                qUtf8Printable(engineName), qUtf8Printable(track), double(samples->size()) / 16000, wholeRate, liveRate,
                qUtf8Printable(text.simplified()), qUtf8Printable(wholeText.simplified()));
            EXPECT_LE(liveRate, wholeRate + points) << "live: " << qPrintable(text.simplified());
        }
    }

    ManualClock clock;
    std::function<void(const AudioBuffer &)> systemBuffer, micBuffer;
};

class LiveCallGateWhisper : public LiveCallGate
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SPEECH();
        if (!real.setUp(u"base"_s))
            VELMORA_SKIP_OR_FAIL("the model hub does not serve the Whisper model base");
    }
    void TearDown() override
    {
        state.reset();
        real.tearDown();
    }

    void run(const Call &call, const char *name)
    {
        std::shared_ptr<LocalWhisperTranscription> engine = real.sharedEngine(u"en"_s);
        build([engine] { return engine; });
        const Heard heard = live(call);
        real.recorder().take();
        std::shared_ptr<LocalWhisperTranscription> other = real.sharedEngine(u"en"_s);
        int stream = 100;
        // Base hears a sentence of the far side's faster British voice worse on its own than among
        // the ones around it; the engine's left context over a silence brings the call's far side to
        // 4 points (7 without it), the monologue holds 2: the bound keeps that from growing, short of
        // the 3 points the other engine holds.
        holdToTheWholeRecording(
            QString::fromLatin1(name), call, heard, 6.0, [&](const std::vector<float> &samples, const QString &) {
                const QString text = real.transcribe(*other, wavBytes(samples), u"%1:system"_s.arg(++stream));
                real.recorder().take();
                return text;
            });
    }

    RealWhisperEngine real;
};

TEST_F(LiveCallGateWhisper, aTwoTrackCallIsHeardLiveWithinSixPointsOfTheWholeRecording)
{
    const Call call = twoTrackCall();
    ASSERT_GE(call.mic.size(), size_t(90 * 16000));
    run(call, "Whisper base, two-track call");
}

TEST_F(LiveCallGateWhisper, aMinuteOfContinuousSpeechIsHeardLiveWithinSixPointsOfTheWholeRecording)
{
    const Call call = monologueCall();
    ASSERT_GE(call.system.size(), size_t(60 * 16000));
    run(call, "Whisper base, monologue");
}

class LiveCallGateParakeet : public LiveCallGate
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SPEECH();
        const QString root = QDir(modelCacheRoot()).filePath(u"parakeet"_s);
        toolkit
            = std::make_shared<LocalParakeetToolkit>(LocalParakeetToolkit::Options { .root = root, .status = &status });
        const PublishedParakeet model = fetchPublishedParakeet(*toolkit, root);
        if (model.fetchFailed)
            VELMORA_SKIP_OR_FAIL(qPrintable(model.why));
        ASSERT_TRUE(model.ready) << qPrintable(model.why);
        runtime = std::make_shared<ParakeetRuntime>(toolkit);
    }
    void TearDown() override
    {
        state.reset();
        for (const auto &service : built)
            runAsync(service->shutdown(TaskContext()));
    }

    std::shared_ptr<TranscriptionService> engine()
    {
        defaults.setBool(u"transcription.parakeetLive"_s, true);
        TranscriptionEngineFactory::Environment engines;
        engines.graniteModelsReady = [] { return false; };
        engines.kickGraniteWarmUp = [] {};
        engines.parakeetRuntime = runtime;
        built.push_back(TranscriptionEngineFactory::make(
            defaults, TranscriptionEngine::local, u"en"_s, {}, u"base"_s, false, false, false, {}, {}, engines));
        return built.back();
    }

    void run(const Call &call, const char *name)
    {
        const std::shared_ptr<TranscriptionService> live = engine();
        EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(live));
        runAsync(live->prewarm(TaskContext()));
        ASSERT_TRUE(waitUntil([&] { return runtime->isReady(); }, std::chrono::minutes(3)));
        build([live] { return live; });
        const Heard heard = this->live(call);
        const std::shared_ptr<TranscriptionService> whole = engine();
        int stream = 100;
        holdToTheWholeRecording(
            QString::fromLatin1(name), call, heard, 3.0, [&](const std::vector<float> &samples, const QString &) {
                return runAsync(whole->transcribe(TaskContext(), wavBytes(samples), u"%1:system"_s.arg(++stream)),
                    std::chrono::minutes(5));
            });
    }

    ModelDownloadStatus status;
    std::shared_ptr<LocalParakeetToolkit> toolkit;
    std::shared_ptr<ParakeetRuntime> runtime;
    UserDefaults defaults = UserDefaults::inMemory();
    std::vector<std::shared_ptr<TranscriptionService>> built;
};

TEST_F(LiveCallGateParakeet, aTwoTrackCallIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    const Call call = twoTrackCall();
    ASSERT_GE(call.mic.size(), size_t(90 * 16000));
    run(call, "Parakeet, two-track call");
}

TEST_F(LiveCallGateParakeet, aMinuteOfContinuousSpeechIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    const Call call = monologueCall();
    ASSERT_GE(call.system.size(), size_t(60 * 16000));
    run(call, "Parakeet, monologue");
}

} // namespace
} // namespace VELMORA_UNITY_ID
