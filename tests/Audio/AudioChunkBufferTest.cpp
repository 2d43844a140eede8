/*
 * Feeds synthetic tones, silence and spoken phrases into an AudioChunkBuffer and checks where it
 * cuts them into 16 kHz mono WAV chunks. Audio goes in through feed or append, finished chunks
 * come out through a handler that a Recorder collects, and statistics shows what is still
 * buffered. Positions are counted in samples from the start of the accepted stream, so the
 * expected cuts can be worked out by hand. Further tests cover the parts the buffer's results are
 * judged with: conversion, the voice gate, level measurement and the WAV header.
 */
#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioConverter.h"
#include "Audio/AudioLevel.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/VoiceActivity.h"
#include "Audio/WAVEncoder.h"
#include "AudioTestSignals.h"
#include "support/SpeechFixture.h"
#include "support/SpokenSeams.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using velmora::test::feed;
using velmora::test::Signal;
using velmora::test::silence;
using velmora::test::tone;

namespace {

// One emitted chunk, kept after the handler returns. The span from pcm() points into wav, so it is
// valid only while that array lives and stays unchanged.
struct Chunk
{
    QByteArray wav;
    AudioChunkBuffer::ChunkTiming timing;
    // Takes off the 44-byte header and divides by two bytes per sample: 192044 bytes make 96000
    // samples.
    qsizetype samples() const { return (wav.size() - 44) / 2; }
    std::span<const qint16> pcm() const
    {
        // Reads the little-endian WAV samples in place, which gives the right values only on a
        // little-endian host.
        return { reinterpret_cast<const qint16 *>(wav.constData() + 44), size_t(samples()) };
    }
};

struct Recorder
{
    std::vector<Chunk> chunks;
    AudioChunkBuffer::ChunkHandler handler()
    {
        // The handler holds a pointer to this Recorder, so the Recorder must stay at its address
        // for as long as a buffer may still call it.
        return [this](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
            chunks.push_back({ wav, timing });
        };
    }
};

// Builds a buffer with six-second chunks and 1.5 s of overlap: 96000 samples per chunk, 24000
// shared, so without slack the starts lie 72000 apart. A null gate lets all audio through.
std::unique_ptr<AudioChunkBuffer> liveBuffer(
    Recorder &recorder, std::shared_ptr<LiveAudioCaptureGate> gate = {}, double slack = 0)
{
    return std::make_unique<AudioChunkBuffer>(
        6.0, QStringLiteral("mic"), 1.5, slack, std::move(gate), recorder.handler());
}

// 16 kHz int16 samples viewed as a captured block.
AudioBuffer int16Block(const std::vector<qint16> &samples)
{
    return AudioBuffer::interleaved(
        { 16000, 1, AudioFormat::SampleType::int16, true }, samples.data(), qsizetype(samples.size()));
}

// The first loudWindowCount windows alternate between -3000 and 3000, an RMS of about 0.09 and
// well above the 0.015 gate; the rest stays zero. The caller must keep loudWindowCount windows
// within total, since the loop writes without a bounds check.
std::vector<qint16> loudWindows(qsizetype total, qsizetype loudWindowCount)
{
    std::vector<qint16> samples(size_t(total), 0);
    for (qsizetype i = 0; i < loudWindowCount * VoiceActivity::kWindowSamples; ++i)
        samples[size_t(i)] = (i % 2) ? 3000 : -3000;
    return samples;
}

} // namespace

TEST(AudioChunkBuffer, cutsOverlappingSixSecondChunksFromLiveAudio)
{
    Recorder recorder;
    auto buffer = liveBuffer(recorder);
    // 10.5 s are 168000 samples, exactly enough for two chunks: 0 to 96000 and 72000 to 168000.
    feed(tone(10.5), *buffer);

    ASSERT_EQ(recorder.chunks.size(), 2u);
    EXPECT_EQ(recorder.chunks[0].timing.startSample, 0);
    EXPECT_EQ(recorder.chunks[1].timing.startSample, 72000);
    for (const auto &chunk : recorder.chunks) {
        EXPECT_EQ(chunk.samples(), 96000);
        EXPECT_DOUBLE_EQ(chunk.timing.audioDuration, 6.0);
        EXPECT_GE(chunk.timing.captureSpan, chunk.timing.audioDuration);
    }
    // The overlap is the same audio in both chunks.
    const auto first = recorder.chunks[0].pcm();
    const auto second = recorder.chunks[1].pcm();
    EXPECT_TRUE(std::equal(first.begin() + 72000, first.end(), second.begin()));
    // Each cut removes 72000 samples, not 96000, so the 24000 samples of overlap remain as the
    // start of a third chunk.
    EXPECT_EQ(buffer->statistics().bufferedSamples, 168000 - 2 * 72000);
}

// For a six-second chunk the overlap is held between 0 and 3 s and the slack between 0 and 2 s.
// NaN becomes 0 as well; if it were stored, it would slip through later comparisons, which are
// false for NaN.
TEST(AudioChunkBuffer, clampsOverlapAndSlackAtConstruction)
{
    struct Case
    {
        double overlap, slack, storedOverlap, storedSlack;
    } cases[] = {
        { 5, 0, 3, 0 },
        { -1, -1, 0, 0 },
        { std::nan(""), std::nan(""), 0, 0 },
        { 1.5, 3, 1.5, 2 },
    };
    for (const auto &c : cases) {
        AudioChunkBuffer buffer(6, QStringLiteral("t"), c.overlap, c.slack, {}, {});
        EXPECT_DOUBLE_EQ(buffer.overlapSeconds(), c.storedOverlap);
        EXPECT_DOUBLE_EQ(buffer.boundarySlackSeconds(), c.storedSlack);
    }
}

TEST(AudioChunkBuffer, movesTheCutToTheLatestQuietWindowWithinTheSlack)
{
    Recorder recorder;
    auto buffer = liveBuffer(recorder, {}, 0.5);
    // Loud everywhere except one 30 ms window ending 200 ms before the nominal cut.
    std::vector<qint16> samples = loudWindows(100000, 100000 / 480);
    // The quiet window covers samples 92320 to 92800. With 0.5 s of slack the cut may move back
    // from 96000 by up to 8000 samples, so this window is within reach.
    std::fill(samples.begin() + (92800 - 480), samples.begin() + 92800, qint16(0));
    // The 208 whole windows end at sample 99840. The last 160 samples would stay zero and form a
    // second quiet stretch, so they are made loud too.
    for (qsizetype i = 100000 / 480 * 480; i < 100000; ++i)
        samples[size_t(i)] = 3000;
    buffer->append(int16Block(samples));
    // Enough for the chunker to see no pause between phrases within its lookahead either.
    feed(tone(7.0), *buffer);

    ASSERT_GE(recorder.chunks.size(), 2u);
    EXPECT_EQ(recorder.chunks[0].samples(), 92800);
    // A single quiet window moves the cut but does not count as a pause between phrases, so the
    // next chunk still takes its 24000 samples of overlap and starts at 68800.
    EXPECT_EQ(recorder.chunks[1].timing.startSample, 92800 - 24000);
}

// With slack, the chunker keeps a second of the quiet before speech and ends a chunk in the pause
// after a sentence that outruns its length, in blocks of any size.
TEST(AudioChunkBuffer, aChunkOpensShortlyBeforeTheSpeechAndEndsInThePauseAfterASentenceThatOutrunsIt)
{
    // The blocks last 10 ms, 256 ms and 3 s. The same cuts are expected for each, so a decision
    // must not depend on how much audio arrives in one call.
    for (const qsizetype block : { qsizetype(160), qsizetype(4096), qsizetype(48000) }) {
        SCOPED_TRACE(block);
        Recorder recorder;
        auto buffer = liveBuffer(recorder, {}, 1.0);
        feed(silence(4.0), *buffer, block); // the other side speaks
        feed(tone(6.5), *buffer, block); // a sentence of 6.5 s
        feed(silence(0.5), *buffer, block);
        feed(tone(3.0), *buffer, block);
        // The last sentence is shorter than a chunk, so it comes out only through this flush.
        buffer->flush();

        ASSERT_EQ(recorder.chunks.size(), 2u);
        // 133 quiet windows, 33 of them kept.
        EXPECT_EQ(recorder.chunks[0].timing.startSample, 48000);
        // Cut in the pause (10.5 ... 11 s), past the chunk's 6 s but within its 2 s lookahead.
        const qint64 cut = 48000 + recorder.chunks[0].samples();
        // The tone ends at sample 168000 and the next begins at 176000, so the first chunk is
        // 120000 to 128000 samples long, or 7.5 to 8 s.
        EXPECT_GT(cut, qint64(10.5 * 16000));
        EXPECT_LT(cut, 11 * 16000);
        // The next chunk starts at the cut: the two share no audio.
        EXPECT_EQ(recorder.chunks[1].timing.startSample, cut);
        EXPECT_EQ(cut + recorder.chunks[1].samples(), 14 * 16000);
    }
}

TEST(AudioChunkBuffer, dropsSilentChunksButKeepsTheirPlaceInTheStream)
{
    Recorder recorder;
    auto buffer = liveBuffer(recorder);
    feed(silence(6.0), *buffer);
    feed(tone(6.0), *buffer);

    const auto stats = buffer->statistics();
    EXPECT_EQ(stats.chunksGated, 1);
    ASSERT_EQ(recorder.chunks.size(), 1u);
    // The gated chunk covers 0 to 96000. The next still starts one step later at 72000, with 1.5 s
    // of silence before the tone, so dropping a chunk does not shift later timestamps.
    EXPECT_EQ(recorder.chunks[0].timing.startSample, 72000);
    EXPECT_EQ(stats.maxChunkDBFS > -20, true);
}

TEST(AudioChunkBuffer, emitsAChunkWhenFivePercentOfItsWindowsCarryVoice)
{
    // 96000 samples hold 200 windows of 480, so five percent is 10 windows. Ten loud windows pass
    // and nine do not.
    for (auto [loud, emitted] : { std::pair { 10, true }, std::pair { 9, false } }) {
        Recorder recorder;
        auto buffer = liveBuffer(recorder);
        // The temporary vector lives until the end of this statement, so the block that views it
        // stays valid while append reads it.
        buffer->append(int16Block(loudWindows(96000, loud)));
        EXPECT_EQ(recorder.chunks.size(), emitted ? 1u : 0u) << loud << " loud windows";
        EXPECT_EQ(VoiceActivity::isVoiced(loudWindows(96000, loud), 0.015f), emitted);
    }
}

TEST(AudioChunkBuffer, flushEmitsTheRemainderOnlyWhenThereIsOne)
{
    Recorder recorder;
    auto buffer = liveBuffer(recorder);
    buffer->flush();
    EXPECT_TRUE(recorder.chunks.empty());

    // 300 zero samples are less than one 480-sample window. The voice check treats such a short
    // piece as voiced, so it is emitted although it is silent.
    feed(silence(300.0 / 16000), *buffer);
    buffer->flush();
    ASSERT_EQ(recorder.chunks.size(), 1u);
    EXPECT_EQ(recorder.chunks[0].samples(), 300);
    EXPECT_EQ(recorder.chunks[0].timing, (AudioChunkBuffer::ChunkTiming { 300.0 / 16000, 300.0 / 16000, 0 }));
    EXPECT_EQ(buffer->statistics().chunksEmitted, 0) << "flush changes no counter";
}

TEST(AudioChunkBuffer, refusesEverythingWhileTheCaptureGateIsClosed)
{
    Recorder recorder;
    auto gate = std::make_shared<LiveAudioCaptureGate>();
    auto buffer = liveBuffer(recorder, gate);
    gate->setAccepting(false);
    int observed = 0;
    buffer->addSampleObserver([&](std::span<const qint16>) { ++observed; });
    feed(tone(7.0), *buffer);
    EXPECT_EQ(buffer->statistics().buffersIn, 0);
    EXPECT_EQ(buffer->statistics().totalSamplesReceived, 0);
    EXPECT_EQ(observed, 0);
    EXPECT_TRUE(recorder.chunks.empty());

    gate->setAccepting(true);
    feed(tone(6.0), *buffer);
    ASSERT_EQ(recorder.chunks.size(), 1u);
    // The seven refused seconds do not advance the stream position. This differs from a chunk
    // dropped for silence, which keeps its place.
    EXPECT_EQ(recorder.chunks[0].timing.startSample, 0);
}

TEST(AudioChunkBuffer, reconfigureHandsTheRemainderToThePreviousHandlerOutsideTheLock)
{
    Recorder previous;
    Recorder next;
    auto buffer = liveBuffer(previous);
    feed(tone(2.0), *buffer);
    // Starts at -1, so a handler that never runs cannot be mistaken for one that saw an empty
    // buffer.
    qint64 bufferedSeenByHandler = -1;
    // Two seconds are too short for a chunk, so the 32000 samples are still buffered. The last
    // argument asks for them to be flushed, and they go to the handler being replaced, not to the
    // new one.
    buffer->reconfigure(next.handler(), {}, true, true);
    ASSERT_EQ(previous.chunks.size(), 1u);
    EXPECT_EQ(previous.chunks[0].samples(), 32000);
    EXPECT_EQ(previous.chunks[0].timing.startSample, 0);

    // A handler that reads the buffer back would deadlock if it were called under the lock.
    Recorder third;
    feed(tone(2.0), *buffer);
    // With both flags false, only the handler changes and the 32000 buffered samples stay. The
    // next reconfigure then flushes them through this lambda.
    buffer->reconfigure(
        [&](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
            bufferedSeenByHandler = buffer->statistics().bufferedSamples;
            next.chunks.push_back({ wav, timing });
        },
        {}, false, false);
    buffer->reconfigure(third.handler(), {}, false, true);
    // The handler sees 0 because the remainder has already been taken out of the buffer when it is
    // called.
    EXPECT_EQ(bufferedSeenByHandler, 0);
    ASSERT_EQ(next.chunks.size(), 1u);
    EXPECT_EQ(next.chunks[0].timing.startSample, 32000);

    feed(tone(6.0), *buffer);
    ASSERT_EQ(third.chunks.size(), 1u);
    // Positions run on across the handler changes: two flushed pieces of 32000 samples put the
    // third recorder's first chunk at 64000.
    EXPECT_EQ(third.chunks[0].timing.startSample, 64000);
}

TEST(AudioChunkBuffer, reconfigureFlagsDecideWhatHappensToBufferedAudio)
{
    struct Case
    {
        bool discard, flushPrevious;
        qint64 bufferedAfter;
        // Flushing wins over discarding: with both flags set the old handler still receives one
        // chunk. With neither, the two seconds stay buffered for the new handler.
        size_t previousChunks;
    } cases[] = { { true, false, 0, 0 }, { false, false, 32000, 0 }, { false, true, 0, 1 }, { true, true, 0, 1 } };
    for (const auto &c : cases) {
        Recorder previous;
        Recorder next;
        auto buffer = liveBuffer(previous);
        feed(tone(2.0), *buffer);
        buffer->reconfigure(next.handler(), {}, c.discard, c.flushPrevious);
        EXPECT_EQ(buffer->statistics().bufferedSamples, c.bufferedAfter);
        EXPECT_EQ(previous.chunks.size(), c.previousChunks);
        EXPECT_TRUE(next.chunks.empty());
    }
}

TEST(AudioChunkBuffer, sampleObserversAndTheTimedHandlerSeeEveryConvertedBlock)
{
    Recorder recorder;
    auto buffer = liveBuffer(recorder);
    qint64 first = 0, second = 0, expectedIndex = 0;
    bool indicesContinuous = true;
    buffer->addSampleObserver([&](std::span<const qint16> s) { first += qint64(s.size()); });
    buffer->addSampleObserver([&](std::span<const qint16> s) { second += qint64(s.size()); });
    buffer->setTimedSampleHandler([&](std::span<const qint16> s, qint64 index) {
        // Each block must begin where the one before it ended. The flag keeps an early gap visible
        // even if later indices line up again.
        indicesContinuous = indicesContinuous && index == expectedIndex;
        expectedIndex = index + qint64(s.size());
    });
    feed(tone(1.0), *buffer, 1000);
    // Drops the first 16000 buffered samples but leaves the running total and the sample index
    // alone. So the total ends at 32000 while only the second feed remains buffered.
    buffer->discardBufferedSamples();
    feed(tone(1.0), *buffer, 1000);
    EXPECT_EQ(first, 32000);
    EXPECT_EQ(second, 32000);
    EXPECT_TRUE(indicesContinuous);
    EXPECT_EQ(buffer->statistics().totalSamplesReceived, 32000);
    EXPECT_EQ(buffer->statistics().bufferedSamples, 16000);

    // A nil sample handler removes every observer.
    buffer->reconfigure(recorder.handler(), {}, false, false);
    feed(tone(1.0), *buffer, 1000);
    EXPECT_EQ(first, 32000);
}

TEST(AudioChunkBuffer, convertsStereoAndSurroundSourcesToSixteenKilohertzMono)
{
    // Stereo 48 kHz float, then a format change to 6-channel 44.1 kHz with the voice on channel 0.
    Recorder recorder;
    auto buffer = liveBuffer(recorder);
    qint64 expectedIndex = 0;
    bool continuous = true;
    buffer->setTimedSampleHandler([&](std::span<const qint16> s, qint64 index) {
        continuous = continuous && index == expectedIndex;
        expectedIndex = index + qint64(s.size());
    });
    // The feed gives about 48000 samples at 16 kHz. The test allows 1200 either way, or 75 ms,
    // since the resampler need not return an exact count.
    feed(tone(3.0, 48000, 2), *buffer, 4096);
    const qint64 afterStereo = buffer->statistics().totalSamplesReceived;
    EXPECT_NEAR(double(afterStereo), 48000, 1200);

    Signal surround = silence(4.0, 44100, 6);
    const Signal voice = tone(4.0, 44100, 1);
    // In interleaved audio channel 0 of frame i sits at index i * 6, so the other five channels
    // stay silent.
    for (qsizetype i = 0; i < surround.frames(); ++i)
        surround.samples[size_t(i * 6)] = voice.samples[size_t(i)];
    feed(surround, *buffer, 4096);
    EXPECT_TRUE(continuous);
    EXPECT_EQ(buffer->statistics().convertFailures, 0);
    // Three and four seconds give about 112000 samples. The first chunk needs 96000 and a second
    // would need 168000, so exactly one is expected.
    ASSERT_EQ(recorder.chunks.size(), 1u);
    // Measures the second from 3 s to 4 s, just after the change of format. Averaging all six
    // channels would bring the level of 0.141 down to about 0.024 and fail the check.
    const float rms = VoiceActivity::windowRMS(recorder.chunks[0].pcm().subspan(48000, 16000));
    EXPECT_NEAR(rms, 0.2 / std::sqrt(2.0), 0.01) << "channel 0 of the surround source, at full level";

    // Only the first of many channels counts: the voice on channel 1 is not heard.
    std::vector<float> planes[6];
    for (auto &plane : planes)
        plane.assign(4410, 0.0f);
    for (qsizetype i = 0; i < 4410; ++i)
        planes[1][size_t(i)] = voice.samples[size_t(i)];
    AudioBuffer planar;
    planar.format = { 44100, 6, AudioFormat::SampleType::float32, false };
    planar.frames = 4410;
    // The planar block holds only pointers to the channel arrays, so planes must outlive its use.
    for (int c = 0; c < 6; ++c)
        planar.planes[size_t(c)] = planes[c].data();
    std::vector<float> mono(4410);
    AudioConverter::toMono(planar, mono.data());
    EXPECT_EQ(*std::max_element(mono.begin(), mono.end()), 0.0f);
}

TEST(AudioConverter, resamplesContinuouslyAcrossBlocks)
{
    // A 1 kHz tone resampled block by block keeps its level: no clicks at block edges.
    AudioConverter converter;
    const Signal signal = tone(2.0, 48000, 1, 0.5f, 1000);
    std::vector<qint16> out;
    // 1024 frames at 48 kHz make 341⅓ samples at 16 kHz, so the converter has to carry its
    // fractional position from block to block. The last block has 768 frames.
    for (qsizetype at = 0; at < signal.frames(); at += 1024) {
        std::span<const qint16> converted;
        ASSERT_EQ(converter.convert(signal.view(at, std::min<qsizetype>(1024, signal.frames() - at)), converted),
            AudioConverter::Status::converted);
        // Copies the converted samples out at once, so nothing here depends on the span after the
        // next call to convert.
        out.insert(out.end(), converted.begin(), converted.end());
    }
    ASSERT_GT(out.size(), 30000u);
    float peakStep = 0;
    // Starts half a second in, so the onset of the tone is not judged. A click at a block edge
    // would show up as a step larger than the sine itself can make.
    for (size_t i = 8000; i + 1 < out.size(); ++i)
        peakStep = std::max(peakStep, std::abs(float(out[i + 1]) - float(out[i])) / 32768.0f);
    // The largest step of a 1 kHz sine of 0.5 at 16 kHz is 0.5 × 2 sin(π/16) ≈ 0.195.
    EXPECT_LT(peakStep, 0.21f);
    EXPECT_NEAR(VoiceActivity::windowRMS(std::span(out).subspan(8000, 16000)), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(AudioChunkBuffer, cutsRealSpeechIntoVoicedChunksAndGatesTheSilenceAfterIt)
{
    VELMORA_REQUIRE_SPEECH();
    QString error;
    const QString path = velmora::test::SpeechFixture::make(
        QStringLiteral("The quarterly numbers look strong, and we should plan the launch for early spring."),
        { 48000, 2, QStringLiteral("en-us"), 150, 0.5 }, &error);
    ASSERT_FALSE(path.isEmpty()) << qPrintable(error);
    const auto speech = velmora::test::SpeechFixture::readWav(path);
    Signal signal { { 48000, 2, AudioFormat::SampleType::float32, true }, speech.samples };
    // With starts 4.5 s apart and chunks of 6 s, any 10.5 s of silence contains one whole chunk.
    // Twelve seconds therefore guarantee that at least one is gated.
    const Signal quiet = silence(12.0, 48000, 2);

    Recorder recorder;
    auto buffer = liveBuffer(recorder);
    feed(signal, *buffer, 4096);
    feed(quiet, *buffer, 4096);
    buffer->flush();

    const auto stats = buffer->statistics();
    ASSERT_GE(recorder.chunks.size(), 1u);
    EXPECT_GE(stats.chunksGated, 1) << "the silence after the phrase";
    // This includes the piece from the final flush: a silent remainder must not be emitted either.
    for (const auto &chunk : recorder.chunks)
        EXPECT_TRUE(VoiceActivity::isVoiced(chunk.pcm(), 0.015f));
    EXPECT_GT(stats.maxChunkDBFS, -40);
    EXPECT_LT(stats.maxChunkDBFS, 0);
    EXPECT_EQ(recorder.chunks[0].timing.startSample, 0);
}

TEST(AudioChunkBuffer, liveSeamsFallInPausesWhereTheSpeechHasThemAndAtTheFullLengthWhereItHasNone)
{
    VELMORA_REQUIRE_SPEECH();
    // The live chunk length, overlap and slack; the far side's and the microphone's voice gates.
    struct Case
    {
        const char *name;
        float threshold;
        double noise; // RMS of a floor under the speech, on a 0 ... 1 scale
        double hum; // amplitude of a 150 Hz hum that leaves no quiet window anywhere
        const char *voice;
        int wordsPerMinute;
    } cases[] = {
        { "far side", 0.0025f, 0, 0, "en-us", 160 },
        { "microphone over a noise floor below its gate, faster", 0.015f, 0.006, 0, "en-gb", 190 },
        // A recording's room: its pauses sit at -41 dBFS, well above the far side's gate.
        { "far side over a recording's noise floor above its gate", 0.0025f, 0.009, 0, "en-us", 160 },
        { "no pause: speech over a hum", 0.015f, 0, 0.05, "en-us", 160 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto talk = velmora::test::spokenTalk(&error, QString::fromLatin1(c.voice), c.wordsPerMinute);
        ASSERT_TRUE(talk) << qPrintable(error);
        std::vector<qint16> stream = talk->samples;
        // A fixed seed makes the noise the same on every run, so a failing seam can be reproduced.
        quint32 seed = 1;
        for (size_t i = 0; i < stream.size(); ++i) {
            // The multiplication is meant to overflow; unsigned arithmetic wraps around modulo
            // 2^32.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^23, minus 1, give a uniform value from -1 up to just
            // under 1. Its RMS is 1/√3, so the factor √3 makes c.noise the true RMS: 0.009 is
            // about -41 dBFS.
            const double noise = c.noise * std::sqrt(3.0) * (double(seed >> 8) / double(1 << 23) - 1);
            // An amplitude of 0.05 has an RMS of about 0.035, more than twice the 0.015 gate. A 30
            // ms window holds 4.5 periods, so no window can fall between peaks.
            const double hum = c.hum * std::sin(2 * M_PI * 150 * double(i) / 16000);
            // Clamps before the cast, because converting a double outside the range of qint16 is
            // undefined.
            stream[i] = qint16(std::clamp(double(stream[i]) + (noise + hum) * 32767, -32768.0, 32767.0));
        }
        const auto chunks = velmora::test::cutThrough(stream, 6.0, 1.5, 1.0, c.threshold);
        ASSERT_GE(chunks.size(), 5u);
        if (c.hum == 0) {
            // The limits repeat those given to cutThrough, in samples: 96000 for 6 s, 24000 for
            // 1.5 s and 16000 for 1 s.
            const QStringList faults = velmora::test::seamFaults(*talk, stream, chunks, 96000, 24000, 16000);
            EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(u'\n'));
            continue;
        }
        // Without a quiet window each cut falls at the nominal length, giving starts at 0, 72000,
        // 144000 and so on. The last chunk is left out because it holds whatever remains.
        for (size_t k = 0; k + 1 < chunks.size(); ++k) {
            EXPECT_EQ(chunks[k].start, qsizetype(k) * 72000);
            EXPECT_EQ(chunks[k].samples.size(), 96000u);
        }
        EXPECT_EQ(chunks.back().end(), qsizetype(stream.size()));
    }
}

// Five voices taking turns with no pause at all: every sentence's own quiet trimmed off and the
// commas left out, so that nowhere is there 150 ms under the far side's gate. The quietest stretch
// of such speech is a stop closure inside a word ("dropped | by"), never a pause between phrases:
// each chunk is cut in speech and shares audio with the next.
TEST(AudioChunkBuffer, speechWithoutAPauseIsNeverCutAsIfBetweenPhrases)
{
    VELMORA_REQUIRE_SPEECH();
    constexpr float gate = 0.0025f;
    const char *voices[] = { "en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-029" };
    std::vector<qint16> stream;
    const QStringList &sentences = velmora::test::talkSentences();
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        QString error;
        const QString path = velmora::test::SpeechFixture::make(QString(sentences[i]).remove(u','),
            { 16000, 1, QString::fromLatin1(voices[i % 5]), 175, 0.0, false }, &error);
        ASSERT_FALSE(path.isEmpty()) << qPrintable(error);
        std::vector<qint16> said;
        for (const float sample : velmora::test::SpeechFixture::readWav(path).samples)
            said.push_back(qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        // Without the quiet before and after it, in whole 30 ms windows.
        constexpr qsizetype window = VoiceActivity::kWindowSamples;
        const auto loud = [&](qsizetype from) {
            return VoiceActivity::windowRMS(std::span<const qint16>(said).subspan(size_t(from), size_t(window)))
                >= gate;
        };
        // Rounds the end down to a whole window, so 1000 samples become 960. Both loops stop when
        // first meets last, so a sentence that is quiet throughout adds nothing.
        qsizetype first = 0, last = qsizetype(said.size()) / window * window;
        while (first + window <= last && !loud(first))
            first += window;
        while (last - window >= first && !loud(last - window))
            last -= window;
        stream.insert(stream.end(), said.begin() + first, said.begin() + last);
    }
    ASSERT_GE(stream.size(), size_t(25 * 16000));
    qsizetype quietRun = 0, longestQuiet = 0;
    // Checks the precondition in 10 ms steps, finer than the 30 ms used for trimming, and starts
    // again from zero at every loud step. The limit of 2400 samples is 150 ms, or 15 quiet steps
    // in a row.
    for (qsizetype at = 0; at + 160 <= qsizetype(stream.size()); at += 160) {
        quietRun = VoiceActivity::windowRMS(std::span<const qint16>(stream).subspan(size_t(at), 160)) < gate
            ? quietRun + 160
            : 0;
        longestQuiet = std::max(longestQuiet, quietRun);
    }
    ASSERT_LT(longestQuiet, 2400) << "the joined speech holds a pause";
    // No stretch a chunk is cut in lends its closures a pause level above the gate.
    for (qsizetype from = 0; from + 96000 <= qsizetype(stream.size()); from += 8000)
        EXPECT_EQ(
            AudioChunkBuffer::pauseLevel(std::span<const qint16>(stream).subspan(size_t(from), 96000), gate), gate)
            << "the six seconds from " << double(from) / 16000 << " s";

    const auto chunks = velmora::test::cutThrough(stream, 6.0, 1.5, 1.0, gate);
    ASSERT_GE(chunks.size(), 5u);
    for (size_t k = 0; k + 1 < chunks.size(); ++k) {
        const qsizetype cut = chunks[k].end(), next = chunks[k + 1].start;
        EXPECT_LT(next, cut) << "chunk " << k + 1 << " shares no audio with a chunk cut in speech at "
                             << double(cut) / 16000 << " s";
        // The cut may move to a quieter spot, but the shared audio stays within 48000 samples,
        // twice the nominal overlap.
        EXPECT_GE(next, cut - 2 * 24000) << "chunk " << k + 1;
        // Lookahead is meant for pauses. With none in the stream, no chunk before the last may
        // grow beyond six seconds.
        EXPECT_LE(chunks[k].samples.size(), 96000u) << "chunk " << k << " waited for a pause";
    }
    EXPECT_EQ(chunks.back().end(), qsizetype(stream.size()));
}

TEST(WAVEncoder, writesTheFortyFourByteHeaderAndLittleEndianSamples)
{
    const std::vector<qint16> samples { 1, -2, 300 };
    const QByteArray wav = WAVEncoder::encode(samples, 16000);
    ASSERT_EQ(wav.size(), 50);
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out its own eight bytes: 44 + 6 - 8 = 42.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 42u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 20), 1u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
    // The byte rate is 16000 samples × 1 channel × 2 bytes. Players use it for timing, so it must
    // agree with the block size of 2 and the 16 bits that follow.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 32), 2u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 6u);
    // The second sample starts two bytes after the header, at 46. A negative value shows that the
    // sign survives.
    EXPECT_EQ(qFromLittleEndian<qint16>(wav.constData() + 46), -2);
}

TEST(VoiceActivity, treatsLessThanOneWindowAsVoicedWhenAnySampleIsThere)
{
    EXPECT_FALSE(VoiceActivity::isVoiced({}, 0.015f));
    const std::vector<qint16> one { 0 };
    // A lone zero sample counts as voiced, because there is no full window to judge. The 480 zeros
    // below fill one window and are judged by their level.
    EXPECT_TRUE(VoiceActivity::isVoiced(one, 0.015f));
    EXPECT_FALSE(VoiceActivity::isVoiced(std::vector<qint16>(480, 0), 0.015f));
}

TEST(AudioLevel, measuresTheFirstChannelOfFloatAndIntegerBlocks)
{
    // The frames are (0.5, 0) and (-0.5, 0). Taking in the silent second channel would give about
    // 0.35 and not 0.5.
    const std::vector<float> stereo { 0.5f, 0.0f, -0.5f, 0.0f };
    EXPECT_FLOAT_EQ(AudioLevel::rawRMS(AudioBuffer::interleaved({ 48000, 2 }, stereo.data(), 2)), 0.5f);
    const std::vector<qint16> ints { 16384, -16384 };
    EXPECT_FLOAT_EQ(AudioLevel::rawRMS(int16Block(ints)), 0.5f);
    EXPECT_FLOAT_EQ(AudioLevel::rawRMS(AudioBuffer {}), 0.0f);
    // The two values show a gain of 6.5 with a ceiling of 1: 0.0001 becomes 0.00065, while 0.2
    // would become 1.3 and is cut to 1.
    EXPECT_FLOAT_EQ(AudioLevel::scaled(0.2f), 1.0f);
    EXPECT_FLOAT_EQ(AudioLevel::scaled(0.0001f), 0.00065f);
    EXPECT_FLOAT_EQ(AudioLevel::scaled(std::nanf("")), 0.0f);
}

} // namespace VELMORA_UNITY_ID
