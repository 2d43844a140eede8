// The live road of a call at real time: the store's recording start, chunkers, stitch, echo
// removal and line admission, as the live-call gate runs them (tests/SpeechModels/LiveCallRoad.h),
// but with the audio fed as a sound server delivers it, 10 ms blocks paced by the clock, both
// tracks at once, the store on the system clock, and the engine built by the app's factory on 2
// threads: the published Whisper models (base unless --model names others), or the published
// Parakeet TDT 0.6B v3 in the tests' model cache (~/.cache/velmora/models, or
// $VELMORA_TEST_MODEL_CACHE; fetched there on first use).
//
// The calls: the gate's 97 s planning call spoken by espeak-ng on two tracks, a 5-minute call built
// the same way (turns, overlaps, pauses, numbers and names), and on the far side's track alone the
// gate's minute of one voice, its unbroken calls of five espeak-ng voices and of three piper voices
// and its call under a room's noise, its 12 s call opening with names, the chunk buffer tests' talk (one voice with
// pauses between its sentences, undithered) and any 16 kHz mono recording (--recording, with what it says in
// --said).
// Per engine and track it prints the word error rate of the live transcript and of the engine on
// the track's whole recording (kept in the shared fixture cache, $VELMORA_TEST_FIXTURE_CACHE, once
// decoded); how long after its speech each line is shown, from the end of the line's audio (the
// last speech of its track in the chunk it came from) to the moment it is in the transcript, median
// and worst; how long the track's speech waits to be heard, from each moment of it to the return of
// the first chunk that holds it, mean and worst (a line's first words wait the longest: the whole
// chunk); and the live road's real-time factor, the time the engine was busy over the call's
// length. Then the engine decodes each spoken track whole again, timed, and the live road's busy
// time is set against that (live / whole). VELMORA_BENCH_SHOW_TEXT=1 prints the script and both
// transcripts too.
//
// --full-speed feeds the call as the live-call gate does instead: the store on a clock of its
// own that moves 10 ms a block, and every half second of audio each chunk in flight decoded
// before the audio goes on. The words are those of the road without its deadlines; the
// real-time factor is still the engine's busy time over the call's length, and the line delays
// are left out.
//
//   bench_LiveRoadBench [--engine whisper|parakeet] [--model tiny,base,small]
//       [--call planning,five-minutes,monologue,unbroken,piper,noisy,names,talk,recording]
//       [--recording FILE.wav --said TEXT] [--full-speed] [--seconds N]
//
// Without a flag, Whisper base and Parakeet on the planning and five-minute calls; --seconds
// feeds only the first N seconds of each (a quick look at the road: the word error rates still
// count the whole script). Pin it to two free cores (taskset -c A,B).
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/WAVEncoder.h"
#include "Median.h"
#include "Platform/Async.h"
#include "Platform/Async/Clock.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "SpeechModels/LiveCallRoad.h"
#include "SpeechModels/RealWhisperFixture.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "support/PublishedParakeet.h"
#include "support/RealWhisperModels.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/SpokenSeams.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::test;

namespace {

// Five minutes of two people: a planning review with short overlaps, pauses of several seconds,
// a long stretch of the far side, and numbers, dates and names throughout.
const std::vector<CallTurn> &fiveMinuteTurns()
{
    static const std::vector<CallTurn> turns = [] {
        std::vector<CallTurn> made = planningCallTurns();
        const std::vector<CallTurn> more {
            { false, u"Before you go, can we look at the vendor contracts for the next quarter?"_s, 2.5 },
            { true, u"Sure. We have three vendors up for renewal: Nordlicht, Carvalho Systems and Brightwater."_s,
                0.6 },
            { true, u"Nordlicht wants a twelve percent increase, which is more than we budgeted."_s, 0.4 },
            { false, u"Twelve percent is a lot. What did they charge us last year?"_s, -0.4 },
            { true, u"Last year it was eighty four thousand dollars, so the new price would be about ninety four."_s,
                0.5 },
            { true, u"Carvalho Systems kept their price, and Brightwater offered a discount of five percent."_s, 0.4 },
            { false, u"Then let us keep Carvalho and Brightwater, and ask Nordlicht for a better offer."_s, 0.6 },
            { true, u"I can call their account manager, Sofia Lindqvist, on Wednesday morning."_s, 0.5 },
            { false, u"Good. What about the support tickets? I heard the queue grew last month."_s, 4.0 },
            { true,
                u"It did. We had three thousand two hundred tickets in October, up from two thousand seven "
                u"hundred in September."_s,
                0.6 },
            { true, u"Most of them were about the new billing page, which confused a lot of customers."_s, 0.4 },
            { true, u"The design team shipped a fix on the twenty second, and the numbers are already going down."_s,
                0.4 },
            { true, u"Tomasz thinks we will be back under two thousand five hundred by the end of November."_s, 0.5 },
            { false, u"That is good news. Can Tomasz present the numbers at the all hands on Friday?"_s, 0.6 },
            { true, u"I will ask him. He is travelling to Warsaw on Thursday, but he should be back in time."_s, -0.3 },
            { false, u"If not, someone from his team can do it. Let us not move the agenda for that."_s, 0.5 },
            { true, u"Agreed. One more thing: the security audit starts on the fifteenth of January."_s, 3.5 },
            { true, u"The auditors need access to the staging servers and about forty documents from us."_s, 0.4 },
            { false, u"Who is collecting the documents?"_s, 0.5 },
            { true, u"Amara is, and she has about thirty of them ready already."_s, 0.5 },
            { false, u"Great. Please send me the list, so I can check what is missing from the legal side."_s, 0.6 },
            { true, u"I will send it today. Is there anything else for the board deck?"_s, 0.5 },
            { false, u"Only the hiring numbers. Fourteen signed, six open, and two new roles in the data team."_s,
                0.6 },
            { true, u"Got it. I will put that on slide seven, after the revenue summary."_s, 0.5 },
            { false, u"One last question about the Lisbon office. When does the furniture arrive?"_s, 3.0 },
            { true, u"The first delivery comes on the ninth of September, and the second one a week later."_s, 0.6 },
            { true,
                u"Joaquim is managing the move, and he says the network will be ready by the first of "
                u"October."_s,
                0.4 },
            { false, u"And the budget for the move itself? Is that part of the two hundred and fifty thousand?"_s,
                -0.4 },
            { true, u"It is. About thirty thousand of it goes to the move, the rest to rent and equipment."_s, 0.5 },
            { false, u"Fine. Then I want a short update from Joaquim every two weeks until the team is in."_s, 0.6 },
            { true, u"I will set that up. He can send it on Tuesdays, before our leadership meeting."_s, 0.5 },
            { false, u"Good. And please remind Elena that the insurance papers for the office are due in August."_s,
                4.0 },
            { true,
                u"I will. She mentioned that the insurer, Halvorsen and Partners, wants three quotes from "
                u"us."_s,
                0.6 },
            { true, u"We have two already, and the third should come in by the end of next week."_s, 0.4 },
            { false, u"Perfect. If anything slips, tell me early, not on the day it is due."_s, 0.6 },
            { true, u"Understood. I will flag it in the weekly report on Friday."_s, 0.5 },
            { false, u"Thanks. That is everything from my side. Talk to you on Monday."_s, 0.6 },
            { true, u"Talk to you then. Bye."_s, 0.4 },
        };
        made.insert(made.end(), more.begin(), more.end());
        return made;
    }();
    return turns;
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// Each chunk the engine is handed: when it came and went (since the call's first sample) and
// which samples of its track it holds.
struct Decode
{
    bool mic = false;
    double started = 0, finished = 0;
    std::optional<qint64> startSample;
    qint64 samples = 0;
    qint64 fedWhenCalled = 0;
};

// The engine under test as the road sees it, timing each chunk.
class TimedEngine final : public TranscriptionService
{
public:
    TimedEngine(std::shared_ptr<TranscriptionService> inner, const QElapsedTimer *clock, const qint64 *fed)
        : m_inner(std::move(inner))
        , m_clock(clock)
        , m_fed(fed)
    { }

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        return transcribeAt(std::move(context), std::move(wav), std::nullopt, std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override
    {
        return transcribeAt(std::move(context), std::move(wav), std::move(streamID), std::nullopt);
    }
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override
    {
        Decode decode;
        decode.mic = streamID && streamID->endsWith(u":mic"_s);
        decode.started = seconds();
        decode.startSample = startSample;
        decode.samples = std::max<qint64>(0, wav.size() - 44) / 2;
        decode.fedWhenCalled = *m_fed;
        QString text
            = co_await m_inner->transcribeAt(std::move(context), std::move(wav), std::move(streamID), startSample);
        decode.finished = seconds();
        const std::lock_guard lock(m_mutex);
        m_decodes.push_back(decode);
        co_return text;
    }
    QCoro::Task<void> prewarm(TaskContext context) override { return m_inner->prewarm(std::move(context)); }
    QCoro::Task<void> shutdown(TaskContext context) override { return m_inner->shutdown(std::move(context)); }
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override
    {
        return m_inner->cancelPendingTranscriptions(std::move(context), beforeGeneration);
    }
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override
    {
        return m_inner->takePerformanceRecommendation(std::move(context));
    }
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override
    {
        return m_inner->takeSettledAutoLanguages(std::move(context));
    }

    // In the order they finished.
    std::vector<Decode> decodes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_decodes;
    }

private:
    double seconds() const { return double(m_clock->nsecsElapsed()) / 1e9; }

    std::shared_ptr<TranscriptionService> m_inner;
    const QElapsedTimer *m_clock;
    const qint64 *m_fed;
    mutable std::mutex m_mutex;
    std::vector<Decode> m_decodes;
};

using bench::median;

// Where the speech of a chunk spanning [start, end) of a track ends: the end of the last spoken
// stretch that reaches into it, or the chunk's end when none does (a line heard in silence).
double speechEnd(const std::vector<SpokenSpan> &spoken, qint64 start, qint64 end)
{
    qint64 last = -1;
    for (const SpokenSpan &span : spoken)
        if (qint64(span.start) < end && qint64(span.end) > start)
            last = std::min<qint64>(end, qint64(span.end));
    return double(last >= 0 ? last : end) / liveCallSampleRate;
}

struct SpeechWait
{
    double mean = 0, worst = 0;
};

// Of a track's spoken samples, 10 ms apart, the wait from when each was spoken to the return of the
// first of the track's `decodes`, in the order of their audio, that holds it.
SpeechWait speechWait(std::vector<Decode> decodes, const std::vector<SpokenSpan> &spoken)
{
    std::erase_if(decodes, [](const Decode &decode) { return !decode.startSample; });
    std::stable_sort(decodes.begin(), decodes.end(),
        [](const Decode &a, const Decode &b) { return *a.startSample < *b.startSample; });
    constexpr qint64 step = liveCallSampleRate / 100;
    double sum = 0;
    qint64 count = 0, heardUntil = 0;
    SpeechWait wait;
    for (const Decode &decode : decodes) {
        const qint64 end = *decode.startSample + decode.samples;
        for (const SpokenSpan &span : spoken)
            for (qint64 at = std::max({ heardUntil, *decode.startSample, qint64(span.start) });
                 at < std::min(end, qint64(span.end)); at += step) {
                const double waited = decode.finished - double(at) / liveCallSampleRate;
                sum += waited;
                wait.worst = std::max(wait.worst, waited);
                ++count;
            }
        heardUntil = std::max(heardUntil, end);
    }
    wait.mean = count ? sum / double(count) : 0;
    return wait;
}

struct TrackFigures
{
    double wholeRate = 0, liveRate = 0;
    bool wholeCached = false;
    std::vector<double> delays;
};

struct Engine
{
    QString name;
    std::function<std::shared_ptr<TranscriptionService>()> live;
    WholeRecordingKey key;
    std::function<QString(const QByteArray &)> whole;
};

bool runCall(const Engine &engine, const QString &callName, const SpokenCall &call, bool fullSpeed)
{
    std::fprintf(stderr, "[live road] %s on the %s call (%.1f s): fed %s, load %s\n", qUtf8Printable(engine.name),
        qUtf8Printable(callName), call.seconds(), fullSpeed ? "at full speed" : "at real time",
        qUtf8Printable(loadAverage()));
    QElapsedTimer clock;
    qint64 fed = 0; // samples of each track handed to the captures
    const auto timed = std::make_shared<TimedEngine>(engine.live(), &clock, &fed);
    // The app prepares the on-device model before a call, and a call's first chunk comes only after
    // its seconds of audio: loading it is no part of what the chunks cost. Fed at full speed, the
    // first chunk would wait for the load, which the whole decode's timing does not hold.
    runAsync(timed->prewarm(TaskContext()), std::chrono::minutes(5));

    LiveRoadCaptures captures;
    ManualClock storeClock;
    auto state = std::make_unique<AppState>(
        liveRoadDependencies(&captures, fullSpeed ? &storeClock : nullptr, [timed] { return timed; }));
    state->assistantSettings().installObservers();
    state->callContext().installObservers();
    readyLiveRoad(*state);

    const auto task = state->recordingStart().scheduleRecordingStart();
    if (!task) {
        std::fprintf(stderr, "the recording did not start\n");
        return false;
    }
    runAsync(task->wait(), std::chrono::minutes(2));
    if (!captures.open()) {
        std::fprintf(stderr, "the recording start opened no captures\n");
        return false;
    }

    // Each line as it first shows, with the chunk of its track that was decoded last.
    struct Shown
    {
        bool mic;
        double at;
        std::optional<Decode> chunk;
    };
    std::vector<Shown> shown;
    QSet<QUuid> seen;
    const auto look = [&] {
        const QList<TranscriptEntry> lines = state->recordingState().transcript.value();
        for (const TranscriptEntry &line : lines) {
            if (seen.contains(line.id()))
                continue;
            seen.insert(line.id());
            const bool mic = line.source() == TranscriptSource::mic;
            std::optional<Decode> chunk;
            const std::vector<Decode> decodes = timed->decodes();
            for (auto decode = decodes.rbegin(); decode != decodes.rend(); ++decode)
                if (decode->mic == mic) {
                    chunk = *decode;
                    break;
                }
            shown.push_back({ mic, double(clock.nsecsElapsed()) / 1e9, chunk });
        }
    };

    const qint64 total = qint64(call.mic.size());
    if (fullSpeed) {
        // Until no chunk is in flight; the store's clock stands still meanwhile, as the audio does.
        const auto drain = [&] {
            const auto lease = state->transcriptionRoute().activeChunkRouteLease();
            return settleUntil(
                storeClock, [&] { return !lease || lease->inFlight() == 0; }, std::chrono::minutes(10));
        };
        clock.start();
        for (; fed < total; fed += qint64(liveCallBlock)) {
            captures.feed(call, size_t(fed));
            storeClock.advance(std::chrono::milliseconds(10));
            if ((fed / qint64(liveCallBlock)) % 50 == 0 && !drain()) {
                std::fprintf(stderr, "a chunk never came back\n");
                return false;
            }
        }
        if (!drain()) {
            std::fprintf(stderr, "a chunk never came back\n");
            return false;
        }
    } else {
        // A block goes in once its last sample has been spoken: block k at (k + 1) × 10 ms.
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const qint64 due = std::min(total, clock.nsecsElapsed() / 10'000'000 * qint64(liveCallBlock));
            for (; fed < due; fed += qint64(liveCallBlock))
                captures.feed(call, size_t(fed));
            look();
            if (fed >= total)
                loop.quit();
        });
        clock.start();
        tick.start(std::chrono::milliseconds(5));
        loop.exec();
        tick.stop();
    }
    const double callEnd = double(clock.nsecsElapsed()) / 1e9;
    state->recording().toggleRecording();
    const auto stoppedNow = [&] {
        look();
        return state->recording().status().value().kind == appstate::RecordingStatus::idle;
    };
    if (fullSpeed)
        settleUntil(storeClock, stoppedNow, std::chrono::minutes(5));
    else
        waitUntil(stoppedNow, std::chrono::minutes(5));
    look();
    const double stopped = double(clock.nsecsElapsed()) / 1e9;

    const ShownTranscript transcript = shownTranscript(*state);
    const std::optional<QStringList> saved = savedLines(*state);

    // Busy: the union of the chunks' times in the engine.
    std::vector<std::pair<double, double>> spans;
    for (const Decode &decode : timed->decodes())
        spans.emplace_back(decode.started, decode.finished);
    std::sort(spans.begin(), spans.end());
    double busy = 0, reach = 0;
    for (const auto &[from, to] : spans) {
        const double begin = std::max(from, reach);
        if (to > begin)
            busy += to - begin;
        reach = std::max(reach, to);
    }

    // Over both tracks: their errors over their words.
    double wholeErrors = 0, liveErrors = 0, words = 0;
    for (const bool mic : { true, false }) {
        const QString &said = mic ? call.micSaid : call.systemSaid;
        if (said.isEmpty())
            continue;
        TrackFigures figures;
        const WholeRecording whole = wholeRecording(engine.key, mic ? call.mic : call.system, engine.whole);
        figures.wholeRate = wordErrorRate(said, whole.text) * 100;
        figures.wholeCached = whole.cached;
        figures.liveRate = wordErrorRate(said, mic ? transcript.mic : transcript.system) * 100;
        const double spokenWords = double(normalizedWords(said).size());
        words += spokenWords;
        wholeErrors += figures.wholeRate / 100 * spokenWords;
        liveErrors += figures.liveRate / 100 * spokenWords;
        int unplaced = 0;
        for (const Shown &line : shown) {
            if (line.mic != mic)
                continue;
            if (!line.chunk) {
                ++unplaced;
                continue;
            }
            const qint64 end
                = line.chunk->startSample ? *line.chunk->startSample + line.chunk->samples : line.chunk->fedWhenCalled;
            const double spokenUntil
                = speechEnd(mic ? call.micSpoken : call.systemSpoken, end - line.chunk->samples, end);
            figures.delays.push_back(line.at - spokenUntil);
        }
        const double worst
            = figures.delays.empty() ? 0 : *std::max_element(figures.delays.begin(), figures.delays.end());
        if (fullSpeed)
            std::printf("%-16s %-13s %-10s whole %5.1f %%%s  live %5.1f %%  lines %3zu\n", qUtf8Printable(engine.name),
                qUtf8Printable(callName), mic ? "microphone" : "far side", figures.wholeRate, whole.cached ? "*" : " ",
                figures.liveRate, figures.delays.size() + size_t(unplaced));
        else {
            std::vector<Decode> decodes = timed->decodes();
            std::erase_if(decodes, [mic](const Decode &decode) { return decode.mic != mic; });
            const SpeechWait wait = speechWait(std::move(decodes), mic ? call.micSpoken : call.systemSpoken);
            std::printf("%-16s %-13s %-10s whole %5.1f %%%s  live %5.1f %%  lines %3zu  shown after speech: median "
                        "%5.2f s, worst %5.2f s; speech heard after: mean %5.2f s, worst %5.2f s%s\n",
                qUtf8Printable(engine.name), qUtf8Printable(callName), mic ? "microphone" : "far side",
                figures.wholeRate, whole.cached ? "*" : " ", figures.liveRate, figures.delays.size(),
                median(figures.delays), worst, wait.mean, wait.worst,
                unplaced ? qPrintable(u" (%1 lines before any chunk)"_s.arg(unplaced)) : "");
        }
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_SHOW_TEXT"))
            std::printf("  said:  %s\n  whole: %s\n  live:  %s\n", qUtf8Printable(said.simplified()),
                qUtf8Printable(whole.text.simplified()),
                qUtf8Printable((mic ? transcript.mic : transcript.system).simplified()));
        std::fflush(stdout);
    }
    std::printf("%-16s %-13s both tracks: whole %5.1f %%, live %5.1f %% over %.0f words; real-time factor %.3f "
                "(engine busy %.1f s over %.1f s of call; %zu chunks; %s %.1f s; the stop took %.1f s)%s\n",
        qUtf8Printable(engine.name), qUtf8Printable(callName), words ? wholeErrors / words * 100 : 0,
        words ? liveErrors / words * 100 : 0, words, busy / call.seconds(), busy, call.seconds(),
        timed->decodes().size(), fullSpeed ? "fed in" : "fed over", callEnd, stopped - callEnd,
        saved && *saved == transcript.lines ? "" : "; the saved call differs from what was shown");
    std::fflush(stdout);

    // What the live road's busy time is set against: the engine decoding each spoken track whole,
    // timed here rather than read from the cache.
    double wholeBusy = 0;
    for (const bool mic : { true, false }) {
        if ((mic ? call.micSaid : call.systemSaid).isEmpty())
            continue;
        const std::vector<float> &samples = mic ? call.mic : call.system;
        std::vector<qint16> pcm(samples.size());
        std::transform(samples.begin(), samples.end(), pcm.begin(),
            [](float s) { return qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)); });
        const QByteArray bytes = WAVEncoder::encode(pcm, liveCallSampleRate);
        QElapsedTimer wholeClock;
        wholeClock.start();
        engine.whole(bytes);
        wholeBusy += double(wholeClock.nsecsElapsed()) / 1e9;
    }
    std::printf("%-16s %-13s cost: live %.1f s, whole %.1f s (real-time factor %.3f), live / whole %.2f\n",
        qUtf8Printable(engine.name), qUtf8Printable(callName), busy, wholeBusy, wholeBusy / call.seconds(),
        wholeBusy > 0 ? busy / wholeBusy : 0.0);
    std::fflush(stdout);
    std::fprintf(stderr, "[live road] done, load %s\n", qUtf8Printable(loadAverage()));

    state.reset();
    runAsync(timed->shutdown(TaskContext()), std::chrono::minutes(1));
    // What the store cancelled on its way out unwinds on the event loop, while what it used lives.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return true;
}

// One voice on the far side's track, the microphone's silent, and a second of silence after it
// as a spoken call has.
SpokenCall farSideOnly(std::vector<float> samples, const QString &said, std::vector<SpokenSpan> spoken)
{
    SpokenCall call;
    call.system = std::move(samples);
    call.system.resize(call.system.size() + liveCallSampleRate, 0.0f);
    call.mic.assign(call.system.size(), 0.0f);
    call.systemSaid = said;
    call.systemSpoken = std::move(spoken);
    return call;
}

QString argument(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("VELMORA_UNDER_TEST", "1");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"*.info=false\n*.debug=false"_s);
    initializeMainExecutor();
    const QStringList arguments = app.arguments();
    const QString engineChoice = argument(arguments, u"--engine"_s);
    const QStringList callChoices = argument(arguments, u"--call"_s).split(u',', Qt::SkipEmptyParts);
    const QStringList models = arguments.contains(u"--model"_s)
        ? argument(arguments, u"--model"_s).split(u',', Qt::SkipEmptyParts)
        : QStringList { u"base"_s };
    const QString recordingPath = argument(arguments, u"--recording"_s);
    const QString recordingSaid = argument(arguments, u"--said"_s);
    const bool fullSpeed = arguments.contains(u"--full-speed"_s);
    const QStringList known { u"planning"_s, u"five-minutes"_s, u"monologue"_s, u"unbroken"_s, u"piper"_s, u"noisy"_s,
        u"names"_s, u"talk"_s, u"recording"_s };
    const bool callsKnown
        = std::all_of(callChoices.begin(), callChoices.end(), [&](const QString &c) { return known.contains(c); });
    const bool modelsKnown = std::all_of(models.begin(), models.end(), [](const QString &m) {
        return QStringList { u"tiny"_s, u"base"_s, u"small"_s }.contains(m);
    });
    if ((!engineChoice.isEmpty() && engineChoice != u"whisper"_s && engineChoice != u"parakeet"_s) || !callsKnown
        || !modelsKnown || models.isEmpty()
        || (callChoices.contains(u"recording"_s) && (recordingPath.isEmpty() || recordingSaid.isEmpty()))) {
        std::fprintf(stderr,
            "usage: bench_LiveRoadBench [--engine whisper|parakeet] [--model tiny,base,small]\n"
            "    [--call planning,five-minutes,monologue,unbroken,piper,noisy,names,talk,recording]\n"
            "    [--recording FILE.wav --said TEXT]\n"
            "    [--full-speed] [--seconds N]\n");
        return 2;
    }
    const auto wanted = [&](const QString &name) {
        return callChoices.isEmpty() ? name == u"planning"_s || name == u"five-minutes"_s : callChoices.contains(name);
    };

    QString error;
    std::vector<std::pair<QString, SpokenCall>> calls;
    for (const QString &name : known) {
        if (!wanted(name))
            continue;
        std::optional<SpokenCall> call;
        if (name == u"planning"_s || name == u"five-minutes"_s) {
            call = speakCall(name == u"planning"_s ? planningCallTurns() : fiveMinuteTurns(), &error);
        } else if (name == u"monologue"_s) {
            call = speakMonologue(releaseMonologue(), &error);
        } else if (name == u"unbroken"_s) {
            call = speakUnbroken(handoverTurns(), &error);
        } else if (name == u"piper"_s) {
            call = speakUnbroken(piperHandoverTurns(), &error);
        } else if (name == u"noisy"_s) {
            call = speakUnderNoise(noisyRoomSentences(), roomNoiseDbfs, &error);
        } else if (name == u"names"_s) {
            call = speakCall(namesFirstTurns(), &error);
        } else if (name == u"talk"_s) {
            if (const std::optional<SpokenTalk> talk = spokenTalk(&error, u"en-us"_s, 160, false)) {
                std::vector<float> samples;
                for (const qint16 sample : talk->samples)
                    samples.push_back(float(sample) / 32767.0f);
                // Spoken wherever the talk does not pause.
                std::vector<SpokenSpan> spoken;
                size_t from = 0;
                for (const auto &[begin, end] : talk->pauses) {
                    if (size_t(begin) > from)
                        spoken.push_back({ from, size_t(begin) });
                    from = size_t(end);
                }
                if (from < samples.size())
                    spoken.push_back({ from, samples.size() });
                call = farSideOnly(std::move(samples), talkSentences().join(u' '), std::move(spoken));
            }
        } else {
            const PcmAudio audio = SpeechFixture::readWav(recordingPath);
            if (audio.samples.empty() || audio.sampleRate != liveCallSampleRate || audio.channels != 1)
                error = recordingPath + u" is not a 16 kHz mono 16-bit WAV file"_s;
            else
                call = farSideOnly(audio.samples, recordingSaid, { { 0, audio.samples.size() } });
        }
        if (!call) {
            std::fprintf(stderr, "the %s call can't be had: %s\n", qUtf8Printable(name), qUtf8Printable(error));
            return 1;
        }
        std::fprintf(stderr, "[live road] the %s call: %.1f s\n", qUtf8Printable(name), call->seconds());
        if (const double seconds = argument(arguments, u"--seconds"_s).toDouble(); seconds > 0) {
            const size_t kept = std::min(call->mic.size(), size_t(seconds * liveCallSampleRate));
            call->mic.resize(kept);
            call->system.resize(kept);
        }
        calls.emplace_back(name, std::move(*call));
    }
    std::printf("* whole recording decoded on an earlier run and read from the cache\n");

    bool ok = true;
    if (engineChoice.isEmpty() || engineChoice == u"whisper"_s) {
        for (const QString &model : models)
            for (const auto &[name, call] : calls) {
                TempHome home;
                RealWhisperEngine real;
                if (!real.setUp(model)) {
                    std::fprintf(stderr, "the Whisper model %s can't be had\n", qUtf8Printable(model));
                    return 1;
                }
                int stream = 100;
                const Engine engine { u"Whisper "_s + model, [&real] { return real.sharedEngine(u"en"_s); },
                    whisperWholeRecordingKey(real.model().name, real.modelDigest()),
                    [&](const QByteArray &wav) {
                        const QString text = real.transcribe(real.engine(u"en"_s), wav, u"%1:system"_s.arg(++stream));
                        real.recorder().take();
                        return text;
                    } };
                ok = runCall(engine, name, call, fullSpeed) && ok;
                real.recorder().take();
                real.tearDown();
            }
    }
    if (engineChoice.isEmpty() || engineChoice == u"parakeet"_s) {
        constexpr int threads = 2;
        const QString root = QDir(modelCacheRoot()).filePath(u"parakeet"_s);
        ModelDownloadStatus status;
        const auto toolkit = std::make_shared<LocalParakeetToolkit>(
            LocalParakeetToolkit::Options { .root = root, .status = &status, .threads = threads });
        const PublishedParakeet model = fetchPublishedParakeet(*toolkit, root);
        if (!model.ready) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(model.why));
            return 1;
        }
        const auto runtime = std::make_shared<ParakeetRuntime>(toolkit);
        UserDefaults defaults = UserDefaults::inMemory();
        std::vector<std::shared_ptr<TranscriptionService>> built;
        const auto make = [&] {
            built.push_back(parakeetEngine(defaults, runtime));
            return built.back();
        };
        runAsync(make()->prewarm(TaskContext()), std::chrono::minutes(5));
        waitUntil([&] { return runtime->isReady(); }, std::chrono::minutes(5));
        int stream = 100;
        const Engine engine { u"Parakeet TDT v3"_s, make,
            parakeetWholeRecordingKey(LocalParakeetToolkit::modelFolder(root), threads), [&](const QByteArray &wav) {
                return runAsync(
                    make()->transcribe(TaskContext(), wav, u"%1:system"_s.arg(++stream)), std::chrono::minutes(20));
            } };
        for (const auto &[name, call] : calls) {
            TempHome home;
            ok = runCall(engine, name, call, fullSpeed) && ok;
        }
        for (const auto &service : built)
            runAsync(service->shutdown(TaskContext()), std::chrono::minutes(1));
    }
    return ok ? 0 : 1;
}
