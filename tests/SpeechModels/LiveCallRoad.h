#pragma once

// A call spoken by espeak-ng on two tracks, the store's live road it is fed through (the recording
// start over stand-in captures, with the engine under test handed out by the factory), and what
// an engine hears in a track's whole recording, decoded once per machine. Shared by the live-call
// gate and the live road's bench.

#include "AppState/AppState.h"
#include "Platform/Async/Clock.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::test {

constexpr int liveCallSampleRate = 16000;
// The block a sound server delivers: 10 ms.
constexpr size_t liveCallBlock = 160;

struct CallTurn
{
    bool far; // the far side's track, else the microphone's
    QString text;
    double gapBefore; // seconds after the previous turn ends; negative overlaps it
    QString voice = {}; // espeak-ng's, or piper's as "piper:<voice>"; the track's own when empty
    int wordsPerMinute = 0; // the track's own when 0
};

// Where a track speaks, in samples: [start, end).
struct SpokenSpan
{
    size_t start = 0, end = 0;
};

struct SpokenCall
{
    std::vector<float> mic, system; // 16 kHz, of equal length
    QString micSaid, systemSaid;
    QStringList micSentences, systemSentences; // what each span says
    std::vector<SpokenSpan> micSpoken, systemSpoken; // in order
    double seconds() const { return double(mic.size()) / liveCallSampleRate; }
};

// Two people on two tracks for 97 s: turns with short overlaps, pauses of several seconds, and the
// far side's monologue across many seams, with numbers and names.
const std::vector<CallTurn> &planningCallTurns();
// Two people on two tracks for 24 s, the far side in espeak-ng's en-us+m3: its two short answers,
// each the only speech of its chunk, then its last turn 6.6 s after the second.
const std::vector<CallTurn> &lateReplyTurns();
// The far side alone for 12 s: a sentence opening with two names that fills the track's first
// chunk, then two short sentences.
const std::vector<CallTurn> &namesFirstTurns();
// One speaker for 63 s without a break longer than a breath.
const QStringList &releaseMonologue();

// Five voices handing over to each other on the far side's track for 27 s, none pausing for
// breath or at a full stop.
struct VoicedSentence
{
    QString voice; // espeak-ng's, or piper's as "piper:<voice>" (at its own pace)
    QString text;
};
const std::vector<VoicedSentence> &handoverTurns();
// Three of piper's voices handing over to each other on the far side's track for 20 s, spoken
// without a comma and joined with no pause: every chunk is cut in speech at its full length.
const std::vector<VoicedSentence> &piperHandoverTurns();
// One speaker with a breath between sentences, for a call under a room's steady noise.
const QStringList &noisyRoomSentences();
// A quiet room's fan: the steady noise sits under the voice gate.
constexpr double roomNoiseDbfs = -40.0;

// The turns spoken (the microphone's in en-us at 160 words a minute, the far side's in en-gb at
// 175, unless a turn names its own), each track silent where the other speaks, and a second of
// silence after the last turn.
// The speech is undithered, so the same script gives the same samples on every run of a machine.
// None, with `error`, when the speech tools fail.
std::optional<SpokenCall> speakCall(const std::vector<CallTurn> &turns, QString *error);
// The sentences spoken on the far side's track in en-us at 170 words a minute with a breath
// (0.2 s) after each; the microphone's track silent.
std::optional<SpokenCall> speakMonologue(const QStringList &sentences, QString *error);

// The sentences spoken on the far side's track at 175 words a minute, each without the quiet
// before and after it, the next begun where one ends: no quiet 150 ms anywhere (see
// longestQuiet); the microphone's track silent.
std::optional<SpokenCall> speakUnbroken(const std::vector<VoicedSentence> &sentences, QString *error);
// The monologue of `sentences` with pink noise at `noiseDbfs` (its RMS, against full scale) mixed
// into the far side's whole track, pauses and all. The noise is the same on every run.
std::optional<SpokenCall> speakUnderNoise(const QStringList &sentences, double noiseDbfs, QString *error);
// The longest run, in samples, of the 10 ms blocks of `samples` whose RMS level lies under `level`.
size_t longestQuiet(const std::vector<float> &samples, double level);

// The captures the live road's recording start opens, fed by the caller.
struct LiveRoadCaptures
{
    std::function<void(const AudioBuffer &)> system, mic;
    bool open() const { return system && mic; }
    // The 10 ms block of both tracks that starts at sample `at`.
    void feed(const SpokenCall &call, size_t at) const;
};

// The store's dependencies for a call on the live road: permissions granted, the captures
// `captures` (which must outlive the store) stands in for, the factory handing out `makeEngine()`
// for every engine it is asked for, and `clock` (the system's when null).
AppStateDependencies liveRoadDependencies(
    LiveRoadCaptures *captures, Clock *clock, std::function<std::shared_ptr<TranscriptionService>()> makeEngine);
// The store made over those dependencies readied for a call: no engine built yet (the start
// builds its own through the factory) and recording consented to.
void readyLiveRoad(AppState &state);

// What the window shows, per track and line by line.
struct ShownTranscript
{
    QString mic, system;
    QStringList lines;
};
ShownTranscript shownTranscript(const AppState &state);
// Runs the store's work until `done()` while its clock stands still as the audio does: asleep
// between events (a decoded chunk comes back to this thread as one), woken at least every 20 ms.
// False when the guard ran out first.
bool settleUntil(ManualClock &clock, const std::function<bool()> &done, std::chrono::minutes guard);
// The lines the saved call of the current session keeps; none when it was not saved.
std::optional<QStringList> savedLines(const AppState &state);

// How this code was built, "optimised" or "unoptimised": the code outside the compute kernels is
// built differently in the tests' and the benchmarks' builds, and its arithmetic may round
// differently, so a kept decode names it.
QString decodeBuildKind();
// SHA-256 of the files' bytes, one after another.
QByteArray filesDigest(const QStringList &paths);

// What an engine hears in one track's whole recording, kept in the shared fixture cache under
// everything it depends on: the engine and its model's digest, the options it decodes with, the
// audio's digest and the version below.
struct WholeRecordingKey
{
    QString engine; // the engine and its model, e.g. "whisper base"
    QByteArray modelDigest;
    QString options; // everything else the decode reads: language, threads, stream
};
struct WholeRecording
{
    QString text;
    bool cached = false; // read back rather than decoded here
};
// What the on-device Whisper engine hears on `model` (`digest`: its ggml file's), built by the
// app's factory with the language pinned to English, on 2 threads.
WholeRecordingKey whisperWholeRecordingKey(const QString &model, const QByteArray &digest);
// What live Parakeet hears on the converted model in `folder`, on `threads` threads; an empty
// digest (nothing kept) when its files can't be read.
WholeRecordingKey parakeetWholeRecordingKey(const QString &folder, int threads);

// The live Parakeet engine as the app's factory builds it over `runtime` for English.
std::shared_ptr<TranscriptionService> parakeetEngine(UserDefaults &defaults, std::shared_ptr<ParakeetRuntime> runtime);

// The text of a track's `samples` under `key`: read from the cache, else decode() of their 16-bit
// WAV bytes and kept (an empty text too).
WholeRecording wholeRecording(const WholeRecordingKey &key, const std::vector<float> &samples,
    const std::function<QString(const QByteArray &wav)> &decode);

} // namespace velmora::test
