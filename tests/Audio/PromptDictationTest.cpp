/*
 * Drives PromptDictation through whole takes with a scripted transcriber and a clock moved by
 * hand; all but the last test also use a fake microphone, so they need neither sound nor waiting.
 * A take runs from start through delivered samples and advanced time to stopAndTranscribe, which
 * sends a WAV to the service and gives back its text. The checks follow the state, the requests
 * that reached the service and the number of microphone stops. The last test records from the
 * sound server but keeps the scripted reply.
 */
#include "Transcription/PromptDictation.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Settings/UserDefaults.h"
#include "PulseTestSupport.h"
#include "Transcription/TranscriptionService.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Answers in one of three ways: with `reply`, with an Error from `failWith`, or not until the test
// resumes the continuation kept in `held`. Holding comes first, so `failWith` has no effect while
// `holdReplies` is set.
class ScriptedService final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        // Noted before any failure, so a failed request counts as sent too.
        requests.push_back(wav);
        if (!holdReplies) {
            if (failWith)
                throw Error(*failWith);
            co_return QString(reply); // a copy: co_return moves from lvalues
        }
        co_return co_await withCheckedContinuation<QString>(
            [this](CheckedContinuation<QString> continuation) { held.push_back(continuation); },
            { .name = "scripted.transcribe", .context = context });
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }

    // The blanks around the text show that the dictation trims it.
    QString reply = QStringLiteral("  what is our churn rate?\n");
    std::optional<QString> failWith;
    bool holdReplies = false;
    std::vector<CheckedContinuation<QString>> held;
    std::vector<QByteArray> requests;
    int shutdowns = 0;
};

struct FakeCapture
{
    // Stays set after a stop, so that a test can deliver late blocks as if they had still been on
    // their way. It is empty until a start has succeeded, so speak() needs one first.
    PromptDictation::Deliver deliver;
    int starts = 0;
    int stops = 0;
    bool failStart = false;
    PromptDictation::Capture capture()
    {
        return { [this](TaskContext, PromptDictation::Deliver handler) -> QCoro::Task<void> {
                    // Counted before the failure, so attempts that throw are included.
                    ++starts;
                    if (failStart)
                        throw Error(QStringLiteral("no microphone"));
                    deliver = std::move(handler);
                    co_return;
                },
            [this]() { ++stops; } };
    }
    void speak(qsizetype samples, qint16 value = 1000) { deliver(std::vector<qint16>(size_t(samples), value)); }
};

// Wires the dictation to its fakes. The dictation is declared last because its capture and
// fallback factory point back into the members above it; copying is ruled out for the same reason.
struct Fixture
{
    ManualClock clock;
    FakeCapture microphone;
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    std::vector<std::shared_ptr<ScriptedService>> fallbacks;
    std::vector<PromptDictation::LocalSettings> fallbackSettings;
    std::unique_ptr<PromptDictation> dictation;

    explicit Fixture(bool borrowing = false)
    {
        // The factory records the settings of each fallback it makes, so tests can count the
        // fallbacks and watch them being shut down.
        dictation = std::make_unique<PromptDictation>(service, borrowing, microphone.capture(), clock, clock,
            [this](const PromptDictation::LocalSettings &settings) {
                fallbackSettings.push_back(settings);
                fallbacks.push_back(std::make_shared<ScriptedService>());
                return fallbacks.back();
            });
    }
    ~Fixture()
    {
        // Cancelled tasks unwind from the event loop: let them before the clock goes away.
        dictation.reset();
        async::drainPostedWork();
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    void startTake()
    {
        runAsync(dictation->start(TaskContext()));
        ASSERT_EQ(dictation->state().kind, PromptDictation::State::listening);
    }
    std::optional<QString> stop() { return runAsync(dictation->stopAndTranscribe(TaskContext())); }
};

const PromptDictation::LocalSettings kSettings { QStringLiteral("en"), QStringLiteral("Kubernetes"),
    QStringLiteral("small"), false };

} // namespace

TEST(PromptDictation, transcribesATakeAndReturnsItsTrimmedText)
{
    Fixture f;
    f.startTake();
    f.microphone.speak(8000, -32768);
    EXPECT_FLOAT_EQ(f.dictation->level(), 1.0f) << "-32768 counts as 32767";
    // The length of a take goes by the clock, not by the samples: 8000 samples are half a second
    // of audio, yet the take lasts 1 s.
    f.clock.advance(1s);
    EXPECT_EQ(f.stop(), QStringLiteral("what is our churn rate?"));
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);
    ASSERT_EQ(f.service->requests.size(), 1u);
    EXPECT_EQ(f.service->requests[0].size(), 44 + 2 * 8000);
    EXPECT_EQ(f.microphone.stops, 1);
    EXPECT_EQ(f.dictation->level(), 0.0f);
}

TEST(PromptDictation, dropsTakesThatAreTooShortOrSilentOrBlank)
{
    Fixture f;
    f.startTake();
    f.microphone.speak(1000);
    // 300 ms is below the 0.4 s minimum although samples did arrive.
    f.clock.advance(300ms);
    EXPECT_EQ(f.stop(), std::nullopt);
    EXPECT_TRUE(f.service->requests.empty()) << "a take under 0.4 s is never sent";
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);

    f.startTake();
    f.clock.advance(1s);
    EXPECT_EQ(f.stop(), std::nullopt) << "no samples";
    EXPECT_TRUE(f.service->requests.empty());

    // This take is sent, but its reply is empty once trimmed. That gives no text instead of an
    // empty string, and it is not a failure.
    f.service->reply = QStringLiteral(" \n\t ");
    f.startTake();
    f.microphone.speak(8000);
    f.clock.advance(1s);
    EXPECT_EQ(f.stop(), std::nullopt);
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);
}

TEST(PromptDictation, aNewTakeBeforeTheFirstResultDropsTheFirstResult)
{
    Fixture f;
    f.service->holdReplies = true;
    f.startTake();
    f.microphone.speak(8000);
    f.clock.advance(1s);
    // The task is kept and not awaited, so the take stays in transcription while the test goes on.
    auto first = f.dictation->stopAndTranscribe(TaskContext());
    ASSERT_TRUE(waitUntil([&]() { return f.service->held.size() == 1; }));
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::transcribing);
    runAsync(f.dictation->start(TaskContext()));
    EXPECT_EQ(f.microphone.starts, 1) << "start while transcribing does nothing";

    // Cancelling frees the dictation for a new take, although the service has not answered the
    // first one yet.
    f.dictation->cancel();
    f.startTake();
    f.service->held[0].resume(QStringLiteral("stale words"));
    // The late reply belongs to the abandoned take: its caller gets nothing and the new take goes
    // on listening.
    EXPECT_EQ(runAsync(std::move(first)), std::nullopt);
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::listening);
}

TEST(PromptDictation, reportsCaptureAndTranscriptionFailures)
{
    Fixture f;
    f.microphone.failStart = true;
    // A microphone that fails to start throws to the caller and leaves the state idle. A failed
    // transcription, below, does not throw: it gives no text and puts the message into the state
    // until clearError.
    EXPECT_THROW(runAsync(f.dictation->start(TaskContext())), Error);
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);

    f.microphone.failStart = false;
    f.service->failWith = QStringLiteral("The engine is not ready.");
    f.startTake();
    f.microphone.speak(8000);
    f.clock.advance(1s);
    EXPECT_EQ(f.stop(), std::nullopt);
    EXPECT_EQ(
        f.dictation->state(), (PromptDictation::State { PromptDictation::State::failed, f.service->failWith.value() }));
    f.dictation->clearError();
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);
}

TEST(PromptDictation, theTimeLimitEndsTheTakeAndHandsOnItsText)
{
    Fixture f;
    QSignalSpy autoStopped(f.dictation.get(), &PromptDictation::autoStopTranscribed);
    f.startTake();
    f.microphone.speak(16000);
    // The limit is 120 s: one second before it the take still listens, and the next second ends
    // it.
    f.clock.advance(119s);
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::listening);
    f.clock.advance(1s);
    // The time limit sets off a transcription that finishes later, so the signal has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&]() { return autoStopped.count() == 1; }));
    EXPECT_EQ(autoStopped.at(0).at(0).toString(), QStringLiteral("what is our churn rate?"));
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);
    EXPECT_EQ(f.microphone.stops, 1);

    // A take stopped by hand has no auto-stop left behind.
    f.startTake();
    f.microphone.speak(16000);
    f.clock.advance(2s);
    const auto text = f.stop();
    EXPECT_TRUE(text) << int(f.dictation->state().kind) << " " << f.service->requests.size();
    // 2 s + 200 s lies far beyond the limit, so a timer left over from this take would have sent a
    // second signal.
    f.clock.advance(200s);
    EXPECT_EQ(autoStopped.count(), 1);
}

TEST(PromptDictation, switchesToAnOwnedLocalFallbackOnlyWhenItRanOnALocalEngine)
{
    Fixture server(false);
    server.dictation->useLocalFallback(kSettings);
    EXPECT_TRUE(server.fallbacks.empty()) << "on the store's server engine nothing changes";
    EXPECT_EQ(server.dictation->transcriber(), server.service);

    // `true` marks the service as borrowed from the local provider, which is what lets the
    // fallback replace it.
    Fixture local(true);
    local.dictation->useLocalFallback(kSettings);
    ASSERT_EQ(local.fallbacks.size(), 1u);
    EXPECT_EQ(local.dictation->transcriber(), local.fallbacks[0]);
    EXPECT_EQ(local.dictation->ownedLocalSettings(), kSettings);
    EXPECT_FALSE(local.dictation->borrowingLocalProvider());
    EXPECT_EQ(local.service->shutdowns, 0) << "a borrowed engine is never shut down here";

    local.dictation->useLocalFallback(kSettings);
    EXPECT_EQ(local.fallbacks.size(), 1u) << "equal settings keep the fallback";

    // One different field is enough: a second fallback is made and the first, which the dictation
    // owned, is shut down.
    auto changed = kSettings;
    changed.compatibilityMode = true;
    local.dictation->useLocalFallback(changed);
    ASSERT_EQ(local.fallbacks.size(), 2u);
    ASSERT_TRUE(waitUntil([&]() { return local.fallbacks[0]->shutdowns == 1; }));

    // No settings means that the service is borrowed again. The owned fallback it replaces is shut
    // down, which happens asynchronously and is therefore waited for.
    local.dictation->installTranscriber(local.service, std::nullopt);
    ASSERT_TRUE(waitUntil([&]() { return local.fallbacks[1]->shutdowns == 1; }));
    EXPECT_TRUE(local.dictation->borrowingLocalProvider());
}

TEST(PromptDictation, replacingTheServiceCancelsATakeInProgress)
{
    Fixture f(true);
    f.startTake();
    f.microphone.speak(8000);
    const auto before = f.dictation->generation();
    f.dictation->installTranscriber(std::make_shared<ScriptedService>(), std::nullopt);
    EXPECT_EQ(f.dictation->state().kind, PromptDictation::State::idle);
    // The generation moves on with the replacement, which sets the abandoned take apart from later
    // ones.
    EXPECT_GT(f.dictation->generation(), before);
    EXPECT_EQ(f.microphone.stops, 1);
    // Delivers a block after the stop, as a capture thread might.
    f.microphone.speak(8000);
    f.clock.advance(1s);
    EXPECT_EQ(f.stop(), std::nullopt) << "blocks of the abandoned take are dropped";
}

TEST(PromptDictation, dictatesFromTheMicrophoneThroughTheSoundServer)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    ASSERT_TRUE(pulseTool(
        QStringLiteral("pactl"), { QStringLiteral("set-default-source"), kMicSink + QStringLiteral(".monitor") }));
    const QString phrase = QStringLiteral("Summarise the action items from the last call.");
    const QString path = SpeechFixture::make(phrase, { 16000, 1, QStringLiteral("en-us"), 160, 0.3 });
    const auto reference = toInt16(SpeechFixture::readWav(path).samples);

    ManualClock clock;
    auto service = std::make_shared<ScriptedService>();
    // The fallback factory is left empty because this test never asks for a fallback.
    PromptDictation dictation(
        service, false, PromptDictation::Capture::microphone(UserDefaults::inMemory()), clock, clock, {});
    runAsync(dictation.start(TaskContext()));
    ASSERT_EQ(dictation.state().kind, PromptDictation::State::listening);
    ASSERT_TRUE(playInto(kMicSink, path));
    // The last blocks hop to the main thread after the phrase ends.
    waitUntil([]() { return false; }, std::chrono::milliseconds(300));
    // The phrase plays in real time while this clock stands still. Five seconds lift the take over
    // the minimum length and keep it under the time limit.
    clock.advance(std::chrono::seconds(5));
    // The text is the scripted one whatever was said; what was recorded is checked on the WAV that
    // was sent.
    EXPECT_EQ(runAsync(dictation.stopAndTranscribe(TaskContext())), QStringLiteral("what is our churn rate?"));

    ASSERT_EQ(service->requests.size(), 1u);
    const QByteArray &wav = service->requests[0];
    const std::span<const qint16> take(
        reinterpret_cast<const qint16 *>(wav.constData() + 44), size_t(wav.size() - 44) / 2);
    EXPECT_GT(bestWaveformCorrelation(take, reference), 0.9) << "the take is the phrase, at 16 kHz, without gaps";
    dictation.cancel();
    // Lets cancelled tasks unwind while the clock and the service still exist.
    async::drainPostedWork();
}

} // namespace VELMORA_UNITY_ID
