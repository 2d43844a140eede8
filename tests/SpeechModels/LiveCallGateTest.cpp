// A live call on the published models through the store's own road: the recording start builds the
// chunkers and the chunk road as a call does, the engine comes from the app's factory, and each
// track's live transcript is held to that engine's word error rate on the whole recording of the
// same track (decoded once per machine and kept under everything it depends on, LiveCallRoad.h).
// What the window shows must be what the saved call keeps.

#include "AppState/AppStateTestFixture.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "LiveCallRoad.h"
#include "RealWhisperFixture.h"

#include "Dev/DevCallDiagnostics.h"
#include "Platform/Async/Clock.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "support/PiperSpeech.h"
#include "support/PublishedParakeet.h"
#include "support/RealWhisperModels.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The sentences of which `heard` holds fewer than half the words, in their order: the words of
// all of them aligned with the heard ones (longest common subsequence), each sentence counting
// the words of its own that found a place.
QStringList sentencesUnheard(const QStringList &sentences, const QString &heard)
{
    QStringList said;
    std::vector<qsizetype> sentenceOf;
    for (qsizetype s = 0; s < sentences.size(); ++s)
        for (const QString &word : normalizedWords(sentences[s])) {
            said.append(word);
            sentenceOf.push_back(s);
        }
    const QStringList words = normalizedWords(heard);
    const size_t rows = size_t(said.size()) + 1, columns = size_t(words.size()) + 1;
    std::vector<int> common(rows * columns, 0);
    for (size_t i = rows - 1; i-- > 0;)
        for (size_t j = columns - 1; j-- > 0;)
            common[i * columns + j] = said[qsizetype(i)] == words[qsizetype(j)]
                ? common[(i + 1) * columns + j + 1] + 1
                : std::max(common[(i + 1) * columns + j], common[i * columns + j + 1]);
    std::vector<int> found(size_t(sentences.size()), 0);
    for (size_t i = 0, j = 0; i + 1 < rows && j + 1 < columns;) {
        if (said[qsizetype(i)] == words[qsizetype(j)]) {
            ++found[size_t(sentenceOf[i])];
            ++i, ++j;
        } else if (common[(i + 1) * columns + j] >= common[i * columns + j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    QStringList unheard;
    for (qsizetype s = 0; s < sentences.size(); ++s)
        if (found[size_t(s)] * 2 < normalizedWords(sentences[s]).size())
            unheard.append(sentences[s]);
    return unheard;
}

// The voice gate's level: speech nowhere under it for 150 ms holds no pause.
constexpr double voiceLevel = 0.015;
constexpr size_t quietWindow = liveCallSampleRate * 150 / 1000;

SpokenCall unbrokenCall(const std::vector<VoicedSentence> &sentences = handoverTurns())
{
    QString error;
    const std::optional<SpokenCall> call = speakUnbroken(sentences, &error);
    EXPECT_TRUE(call) << error.toStdString();
    if (!call)
        return {};
    // Every sentence spoken, each a stretch of its own in order, none left empty.
    EXPECT_EQ(call->systemSpoken.size(), sentences.size());
    for (size_t i = 0; i < call->systemSpoken.size(); ++i) {
        EXPECT_LT(call->systemSpoken[i].start, call->systemSpoken[i].end) << i;
        if (i > 0)
            EXPECT_LE(call->systemSpoken[i - 1].end, call->systemSpoken[i].start) << i;
    }
    EXPECT_LT(longestQuiet(call->system, voiceLevel), quietWindow) << "the call pauses somewhere";
    return *call;
}

SpokenCall noisyCall()
{
    QString error;
    const std::optional<SpokenCall> call = speakUnderNoise(noisyRoomSentences(), roomNoiseDbfs, &error);
    EXPECT_TRUE(call) << error.toStdString();
    if (!call)
        return {};
    EXPECT_GE(call->system.size(), size_t(25 * liveCallSampleRate));
    // Every pause is filled: no 10 ms anywhere falls 12 dB under the noise's level.
    EXPECT_EQ(longestQuiet(call->system, std::pow(10.0, (roomNoiseDbfs - 12) / 20)), size_t(0));
    return *call;
}

// The store with its recording start as the app runs it, over stand-in captures the test feeds,
// and a factory that hands out the engine under test.
class LiveCallGate : public StoreFixture
{
protected:
    // With `afterTheCall`, the store's waits sleep on its clock and the post-call pass decodes
    // with the engine too; else the waits are real and the pass builds its own.
    void build(std::function<std::shared_ptr<TranscriptionService>()> makeEngine, bool afterTheCall = false)
    {
        AppStateDependencies dependencies = liveRoadDependencies(&captures, &clock, makeEngine);
        if (afterTheCall) {
            dependencies.storeSleeper = &clock;
            dependencies.localFinalPassServiceFactory
                = [makeEngine](QString, QString, QString) { return makeEngine(); };
        }
        rebuildStore(std::move(dependencies));
        readyLiveRoad(*state);
    }

    static SpokenCall spoken(std::optional<SpokenCall> call, const QString &error)
    {
        EXPECT_TRUE(call) << error.toStdString();
        return call.value_or(SpokenCall {});
    }

    bool settleUntil(const std::function<bool()> &done, std::chrono::minutes guard = std::chrono::minutes(5))
    {
        return test::settleUntil(clock, done, guard);
    }

    // Until no chunk is in flight; the store's clock stands still meanwhile, as the audio does.
    void drain()
    {
        const auto lease = state->transcriptionRoute().activeChunkRouteLease();
        ASSERT_TRUE(settleUntil([&] { return !lease || lease->inFlight() == 0; })) << "a chunk never came back";
    }

    // The call fed in the 10 ms blocks a sound server delivers, each chunk decoded before the
    // audio goes on, then stopped; what the window shows per track, checked against what it showed
    // before the stop and against the saved call.
    ShownTranscript live(const SpokenCall &call)
    {
        const auto task = state->recordingStart().scheduleRecordingStart();
        EXPECT_TRUE(task);
        if (!task)
            return {};
        runAsync(task->wait());
        EXPECT_EQ(state->recording().status().value().kind, appstate::RecordingStatus::recording);
        EXPECT_TRUE(captures.open());
        if (!captures.open())
            return {};
        for (size_t at = 0; at < call.mic.size(); at += liveCallBlock) {
            captures.feed(call, at);
            clock.advance(10ms);
            if ((at / liveCallBlock) % 50 == 0)
                drain();
        }
        drain();
        const qsizetype shownLive = normalizedWords(shownTranscript(*state).lines.join(u' ')).size();
        state->recording().toggleRecording();
        EXPECT_TRUE(
            settleUntil([&] { return state->recording().status().value().kind == appstate::RecordingStatus::idle; }));

        const ShownTranscript shown = shownTranscript(*state);
        // The stop adds the last chunk's words and may label or redo the lines: never with fewer words.
        EXPECT_GE(normalizedWords(shown.lines.join(u' ')).size(), shownLive);
        const std::optional<QStringList> saved = savedLines(*state);
        EXPECT_TRUE(saved) << "the call was not saved";
        EXPECT_EQ(saved.value_or(QStringList()), shown.lines) << "the saved call differs from what the window showed";
        return shown;
    }

    // Each track's live text against what the same engine hears in the track's whole recording
    // (decoded once per machine, see wholeRecording), which must hear every sentence: a window
    // of it that came back empty would let the live text lose as much.
    void holdToTheWholeRecording(const QString &engineName, const SpokenCall &call, const ShownTranscript &heard,
        double points, const WholeRecordingKey &key, const std::function<QString(const QByteArray &)> &decode)
    {
        for (const auto &[track, said, sentences, samples, text] :
            { std::tuple { u"microphone"_s, call.micSaid, call.micSentences, &call.mic, heard.mic },
                std::tuple { u"far side"_s, call.systemSaid, call.systemSentences, &call.system, heard.system } }) {
            if (said.isEmpty()) {
                EXPECT_EQ(normalizedWords(text), QStringList()) << "heard on a silent track: " << qPrintable(text);
                continue;
            }
            SCOPED_TRACE(track.toStdString());
            const WholeRecording whole = wholeRecording(key, *samples, decode);
            const double wholeRate = wordErrorRate(said, whole.text) * 100;
            const double liveRate = wordErrorRate(said, text) * 100;
            std::fprintf(stderr, "[live gate] %s %s, %.1f s: whole %.1f %%%s, live %.1f %%\n  live:  %s\n  whole: %s\n",
                qUtf8Printable(engineName), qUtf8Printable(track), double(samples->size()) / liveCallSampleRate,
                wholeRate, whole.cached ? " (decoded on an earlier run)" : "", liveRate,
                qUtf8Printable(text.simplified()), qUtf8Printable(whole.text.simplified()));
            EXPECT_LE(liveRate, wholeRate + points) << "live: " << qPrintable(text.simplified());
            EXPECT_EQ(sentencesUnheard(sentences, whole.text), QStringList())
                << "the whole recording heard: " << qPrintable(whole.text.simplified());
        }
    }

    ManualClock clock;
    LiveRoadCaptures captures;
};

class LiveCallGateWhisper : public LiveCallGate
{
protected:
    // One hub, home and runtime a model for the suite, as for the calls of one app session: the
    // first call's engine downloads, verifies and loads the model, each later call's own engine
    // finds it installed.
    static std::map<QString, std::unique_ptr<RealWhisperEngine>> &models()
    {
        static std::map<QString, std::unique_ptr<RealWhisperEngine>> made;
        return made;
    }
    static void TearDownTestSuite() { models().clear(); }

    void SetUp() override { VELMORA_REQUIRE_SPEECH(); }
    void TearDown() override
    {
        state.reset();
        if (real)
            real->tearDown();
    }

    // With `postCallPass`, the pass that decodes the far side's kept audio again after the stop
    // runs too: it replaces the live lines only with as many words as they showed, and the saved
    // call holds what the window then shows.
    void run(const QString &model, const SpokenCall &call, const char *name, bool postCallPass = false)
    {
        ASSERT_FALSE(call.system.empty()) << "the call was not made";
        std::unique_ptr<RealWhisperEngine> &made = models()[model];
        if (!made) {
            auto fresh = std::make_unique<RealWhisperEngine>();
            if (!fresh->setUp(model))
                VELMORA_SKIP_OR_FAIL("the model hub does not serve the Whisper model " << model.toStdString());
            made = std::move(fresh);
        }
        real = made.get();
        // What a test that ended early left unchecked is not this one's.
        real->recorder().take();
        std::shared_ptr<LocalWhisperTranscription> engine = real->sharedEngine(u"en"_s);
        build([engine] { return engine; }, postCallPass);
        QList<QVariantMap> verdicts;
        if (postCallPass) {
            UserDefaults::standard().setBool(u"transcription.postStopFinalPass"_s, true);
            seam::setDevCallDiagnostics(
                *state, std::make_shared<DevCallDiagnostics>([&](const QString &event, const QVariantMap &fields) {
                    if (event == u"local_final_pass"_s)
                        verdicts.append(fields);
                }));
        }
        const ShownTranscript heard = live(call);
        if (postCallPass) {
            // The pass waits for the call to settle on the store's clock: the clock runs on meanwhile.
            ASSERT_TRUE(settleUntil([&] {
                clock.advance(100ms);
                return !verdicts.isEmpty() && !state->finalPass().task();
            })) << "the post-call pass never gave its verdict";
            const QVariantMap &verdict = verdicts.last();
            std::fprintf(stderr, "[live gate] %s, post-call pass: %s (%s), %d live words, %d decoded\n", name,
                qUtf8Printable(verdict.value(u"outcome"_s).toString()),
                qUtf8Printable(verdict.value(u"reason"_s).toString()), verdict.value(u"liveWords"_s).toInt(),
                verdict.value(u"refinedWords"_s).toInt());
            const ShownTranscript after = shownTranscript(*state);
            EXPECT_GE(normalizedWords(after.lines.join(u' ')).size(), normalizedWords(heard.lines.join(u' ')).size());
            EXPECT_EQ(savedLines(*state).value_or(QStringList()), after.lines);
        }
        real->recorder().take();
        // A fresh engine for each whole recording the cache lacks.
        int stream = 100;
        const auto whole = [&](const QByteArray &wav) {
            const QString text = real->transcribe(real->engine(u"en"_s), wav, u"%1:system"_s.arg(++stream));
            real->recorder().take();
            return text;
        };
        // Base hears a sentence of the far side's faster British voice worse on its own than among
        // the ones around it; the engine's left context of its track's last whole chunks brings the
        // call's far side to the whole recording's rate (7 points over it without any context) and
        // the monologue within 2: the bound the other engine holds.
        holdToTheWholeRecording(QString::fromLatin1(name), call, heard, 3.0,
            whisperWholeRecordingKey(real->model().name, real->modelDigest()), whole);
    }

    RealWhisperEngine *real = nullptr;
};

TEST_F(LiveCallGateWhisper, aTwoTrackCallIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    QString error;
    const SpokenCall call = spoken(speakCall(planningCallTurns(), &error), error);
    ASSERT_GE(call.mic.size(), size_t(90 * 16000));
    run(u"base"_s, call, "Whisper base, two-track call");
}

// The last turn's chunk follows a pause: its decode opens with the far side's earlier answers as
// given text, and must hear the turn whatever that decode and its retries wrote (base's ended at
// the given text, then wrote its last words again; small hears the turn at once).
TEST_F(LiveCallGateWhisper, aLastTurnAfterAPauseIsHeardLiveWithinThreePointsOfTheWholeRecordingOnBase)
{
    QString error;
    const SpokenCall call = spoken(speakCall(lateReplyTurns(), &error), error);
    // Every turn spoken on its own track.
    ASSERT_EQ(call.micSpoken.size() + call.systemSpoken.size(), lateReplyTurns().size());
    run(u"base"_s, call, "Whisper base, last turn after a pause");
}

TEST_F(LiveCallGateWhisper, aLastTurnAfterAPauseIsHeardLiveWithinThreePointsOfTheWholeRecordingOnSmall)
{
    QString error;
    const SpokenCall call = spoken(speakCall(lateReplyTurns(), &error), error);
    ASSERT_EQ(call.micSpoken.size() + call.systemSpoken.size(), lateReplyTurns().size());
    run(u"small"_s, call, "Whisper small, last turn after a pause");
}

// The track's first chunk, its opening sentence with two names, is heard alone: base heard
// "Leopold and Saoirse moved" as "Lear bow and session move" there, and as the whole recording
// does once heard in one window with the chunk after it.
TEST_F(LiveCallGateWhisper, aFirstChunkOpeningWithNamesIsHeardLiveWithinThreePointsOfTheWholeRecordingOnBase)
{
    QString error;
    run(u"base"_s, spoken(speakCall(namesFirstTurns(), &error), error), "Whisper base, names first");
}

TEST_F(LiveCallGateWhisper, aFirstChunkOpeningWithNamesIsHeardLiveWithinThreePointsOfTheWholeRecordingOnSmall)
{
    QString error;
    run(u"small"_s, spoken(speakCall(namesFirstTurns(), &error), error), "Whisper small, names first");
}

TEST_F(LiveCallGateWhisper, aMinuteOfContinuousSpeechIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    QString error;
    const SpokenCall call = spoken(speakMonologue(releaseMonologue(), &error), error);
    ASSERT_GE(call.system.size(), size_t(60 * 16000));
    run(u"base"_s, call, "Whisper base, monologue");
}

TEST_F(LiveCallGateWhisper, anUnbrokenCallOfFiveVoicesIsHeardLiveWithinThreePointsOfTheWholeRecordingOnBase)
{
    run(u"base"_s, unbrokenCall(), "Whisper base, unbroken call");
}

TEST_F(LiveCallGateWhisper, anUnbrokenCallOfFiveVoicesIsHeardLiveWithinThreePointsOfTheWholeRecordingOnSmall)
{
    run(u"small"_s, unbrokenCall(), "Whisper small, unbroken call");
}

// Piper's voices, unbroken: each chunk cut in speech at its full length at both ends.
TEST_F(LiveCallGateWhisper, anUnbrokenCallOfPiperVoicesIsHeardLiveWithinThreePointsOfTheWholeRecordingOnBase)
{
    VELMORA_REQUIRE_PIPER();
    run(u"base"_s, unbrokenCall(piperHandoverTurns()), "Whisper base, unbroken piper call");
}

TEST_F(LiveCallGateWhisper, anUnbrokenCallOfPiperVoicesIsHeardLiveWithinThreePointsOfTheWholeRecordingOnSmall)
{
    VELMORA_REQUIRE_PIPER();
    run(u"small"_s, unbrokenCall(piperHandoverTurns()), "Whisper small, unbroken piper call");
}

// And its post-call pass leaves the call no fewer words than it showed.
TEST_F(LiveCallGateWhisper, aCallUnderSteadyNoiseIsHeardLiveWithinThreePointsOfTheWholeRecordingOnBase)
{
    run(u"base"_s, noisyCall(), "Whisper base, call under noise", true);
}

TEST_F(LiveCallGateWhisper, aCallUnderSteadyNoiseIsHeardLiveWithinThreePointsOfTheWholeRecordingOnSmall)
{
    run(u"small"_s, noisyCall(), "Whisper small, call under noise");
}

class LiveCallGateParakeet : public LiveCallGate
{
protected:
    // One runtime for the suite, as for the calls of one app session: it never unloads, so each
    // call after the first finds the model loaded. Its whole recordings' key is read once too.
    struct Loaded
    {
        ModelDownloadStatus status;
        std::shared_ptr<LocalParakeetToolkit> toolkit;
        std::shared_ptr<ParakeetRuntime> runtime;
        WholeRecordingKey key;
    };
    static std::unique_ptr<Loaded> &loaded()
    {
        static std::unique_ptr<Loaded> made;
        return made;
    }
    static void TearDownTestSuite() { loaded().reset(); }

    void SetUp() override
    {
        VELMORA_REQUIRE_SPEECH();
        if (!loaded()) {
            auto made = std::make_unique<Loaded>();
            const QString root = QDir(modelCacheRoot()).filePath(u"parakeet"_s);
            made->toolkit = std::make_shared<LocalParakeetToolkit>(
                LocalParakeetToolkit::Options { .root = root, .status = &made->status, .threads = threads });
            const PublishedParakeet model = fetchPublishedParakeet(*made->toolkit, root);
            if (model.fetchFailed)
                VELMORA_SKIP_OR_FAIL(qPrintable(model.why));
            ASSERT_TRUE(model.ready) << qPrintable(model.why);
            made->runtime = std::make_shared<ParakeetRuntime>(made->toolkit);
            made->key = parakeetWholeRecordingKey(LocalParakeetToolkit::modelFolder(made->toolkit->root()), threads);
            loaded() = std::move(made);
        }
        toolkit = loaded()->toolkit;
        runtime = loaded()->runtime;
    }
    void TearDown() override
    {
        state.reset();
        for (const auto &service : built)
            runAsync(service->shutdown(TaskContext()));
    }

    std::shared_ptr<TranscriptionService> engine()
    {
        built.push_back(parakeetEngine(defaults, runtime));
        return built.back();
    }

    void run(const SpokenCall &call, const char *name)
    {
        ASSERT_FALSE(call.system.empty()) << "the call was not made";
        const std::shared_ptr<TranscriptionService> live = engine();
        EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(live));
        runAsync(live->prewarm(TaskContext()));
        ASSERT_TRUE(waitUntil([&] { return runtime->isReady(); }, std::chrono::minutes(3)));
        build([live] { return live; });
        const ShownTranscript heard = this->live(call);
        int stream = 100;
        const auto whole = [&](const QByteArray &wav) {
            return runAsync(
                engine()->transcribe(TaskContext(), wav, u"%1:system"_s.arg(++stream)), std::chrono::minutes(5));
        };
        const WholeRecordingKey &key = loaded()->key;
        EXPECT_FALSE(key.modelDigest.isEmpty()) << "the converted model's files can't be read";
        holdToTheWholeRecording(QString::fromLatin1(name), call, heard, 3.0, key, whole);
    }

    // As the Whisper engine's: the two cores of the smallest machine the tests run on.
    static constexpr int threads = 2;
    std::shared_ptr<LocalParakeetToolkit> toolkit;
    std::shared_ptr<ParakeetRuntime> runtime;
    UserDefaults defaults = UserDefaults::inMemory();
    std::vector<std::shared_ptr<TranscriptionService>> built;
};

TEST_F(LiveCallGateParakeet, aTwoTrackCallIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    QString error;
    const SpokenCall call = spoken(speakCall(planningCallTurns(), &error), error);
    ASSERT_GE(call.mic.size(), size_t(90 * 16000));
    run(call, "Parakeet, two-track call");
}

TEST_F(LiveCallGateParakeet, aLastTurnAfterAPauseIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    QString error;
    const SpokenCall call = spoken(speakCall(lateReplyTurns(), &error), error);
    ASSERT_EQ(call.micSpoken.size() + call.systemSpoken.size(), lateReplyTurns().size());
    run(call, "Parakeet, last turn after a pause");
}

TEST_F(LiveCallGateParakeet, aFirstChunkOpeningWithNamesIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    QString error;
    run(spoken(speakCall(namesFirstTurns(), &error), error), "Parakeet, names first");
}

TEST_F(LiveCallGateParakeet, aMinuteOfContinuousSpeechIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    QString error;
    const SpokenCall call = spoken(speakMonologue(releaseMonologue(), &error), error);
    ASSERT_GE(call.system.size(), size_t(60 * 16000));
    run(call, "Parakeet, monologue");
}

TEST_F(LiveCallGateParakeet, anUnbrokenCallOfFiveVoicesIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    run(unbrokenCall(), "Parakeet, unbroken call");
}

// Decoded from a fresh state, a chunk cut in speech at both ends came back as its last sentence
// alone: heard again with the end of the chunk before it, it gives every word.
TEST_F(LiveCallGateParakeet, anUnbrokenCallOfPiperVoicesIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    VELMORA_REQUIRE_PIPER();
    run(unbrokenCall(piperHandoverTurns()), "Parakeet, unbroken piper call");
}

TEST_F(LiveCallGateParakeet, aCallUnderSteadyNoiseIsHeardLiveWithinThreePointsOfTheWholeRecording)
{
    run(noisyCall(), "Parakeet, call under noise");
}

} // namespace
} // namespace VELMORA_UNITY_ID
