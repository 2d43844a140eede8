#pragma once

// A talk of real speech with pauses between its sentences, cut by a live chunk buffer, and the checks
// that its seams lie in those pauses and lose no sample. Header-only: only programs that link the
// chunk buffer include it.
#include "Audio/AudioChunkBuffer.h"
#include "Platform/Audio/AudioBuffer.h"
#include "support/SpeechFixture.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velmora::test {

struct SpokenTalk
{
    std::vector<qint16> samples; // 16 kHz mono
    // Stretches of at least 100 ms in which every 10 ms frame is quieter than any voice gate.
    std::vector<std::pair<qsizetype, qsizetype>> pauses;

    bool inPause(qsizetype at) const
    {
        return std::any_of(pauses.begin(), pauses.end(), [at](const auto &p) { return p.first < at && at < p.second; });
    }
    // The most of one pause that lies in from ... to.
    qsizetype pauseWithin(qsizetype from, qsizetype to) const
    {
        qsizetype most = 0;
        for (const auto &[begin, end] : pauses)
            most = std::max(most, std::min(end, to) - std::max(begin, from));
        return most;
    }
};

inline std::vector<std::pair<qsizetype, qsizetype>> quietStretches(std::span<const qint16> samples)
{
    constexpr qsizetype frame = 160;
    constexpr qsizetype shortest = 1600;
    std::vector<std::pair<qsizetype, qsizetype>> found;
    qsizetype begin = -1;
    for (qsizetype at = 0; at + frame <= qsizetype(samples.size()); at += frame) {
        double sum = 0;
        for (qsizetype i = at; i < at + frame; ++i)
            sum += double(samples[size_t(i)]) * double(samples[size_t(i)]);
        const bool quiet = std::sqrt(sum / frame) / 32768.0 < 0.001;
        if (quiet && begin < 0)
            begin = at;
        if (!quiet && begin >= 0) {
            if (at - begin >= shortest)
                found.emplace_back(begin, at);
            begin = -1;
        }
    }
    return found;
}

// The talk's sentences, in the order spoken.
inline const QStringList &talkSentences()
{
    static const QStringList sentences {
        QStringLiteral("Good morning everyone, and thank you for joining the planning call."),
        QStringLiteral("We have three things to cover today."),
        QStringLiteral("First, the quarterly numbers came in above our forecast by twelve percent."),
        QStringLiteral("Second, the launch moves to early spring."),
        QStringLiteral("Maria will send the revised schedule to the whole team before Friday."),
        QStringLiteral("Third, we still need an owner for the customer survey."),
        QStringLiteral("Please think about who has the time, and tell me after the call."),
        QStringLiteral("The design review is on Tuesday at ten."),
        QStringLiteral("Bring the prototype, the test results, and a list of open questions."),
        QStringLiteral("If anything blocks you, raise it early."),
        QStringLiteral("We would rather hear about a problem now than two weeks before the release."),
        QStringLiteral("That is all from me, so let us open the floor."),
    };
    return sentences;
}

// About 50 s at 160 words a minute: sentences of 2 to 6 s with pauses of 0.3 to 1.1 s between them,
// none long enough for a chunk to hold no voice. Without dither the same samples on every run.
inline std::optional<SpokenTalk> spokenTalk(
    QString *error, const QString &voice = QStringLiteral("en-us"), int wordsPerMinute = 160, bool dither = true)
{
    const QStringList &sentences = talkSentences();
    const double pauses[] = { 0.6, 0.35, 0.9, 0.45, 1.1, 0.3, 0.8, 0.5, 1.0, 0.4, 0.7 };
    SpokenTalk talk;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const QString path = SpeechFixture::make(sentences[i], { 16000, 1, voice, wordsPerMinute, 0.0, dither }, error);
        if (path.isEmpty())
            return std::nullopt;
        for (const float sample : SpeechFixture::readWav(path).samples)
            talk.samples.push_back(qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        if (i < std::ssize(pauses))
            talk.samples.insert(talk.samples.end(), size_t(std::lround(pauses[i] * 16000)), qint16(0));
    }
    talk.pauses = quietStretches(talk.samples);
    return talk;
}

struct CutChunk
{
    qsizetype start = 0;
    std::vector<qint16> samples;
    qsizetype end() const { return start + qsizetype(samples.size()); }
};

// `samples` through a chunk buffer of these settings in blocks of 1024, flushed at the end.
inline std::vector<CutChunk> cutThrough(
    std::span<const qint16> samples, double chunkSeconds, double overlapSeconds, double slackSeconds, float threshold)
{
    std::vector<CutChunk> chunks;
    AudioChunkBuffer buffer(chunkSeconds, QStringLiteral("talk"), overlapSeconds, slackSeconds, {},
        [&chunks](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
            const auto *pcm = reinterpret_cast<const qint16 *>(wav.constData() + 44);
            chunks.push_back(
                { qsizetype(timing.startSample.value_or(-1)), std::vector<qint16>(pcm, pcm + (wav.size() - 44) / 2) });
        });
    buffer.setVadThreshold(threshold);
    const AudioFormat format { 16000, 1, AudioFormat::SampleType::int16, true };
    for (qsizetype at = 0; at < qsizetype(samples.size()); at += 1024)
        buffer.append(AudioBuffer::interleaved(
            format, samples.data() + at, std::min<qsizetype>(1024, qsizetype(samples.size()) - at)));
    buffer.flush();
    return chunks;
}

// What is wrong with the seams of `chunks` cut from `stream`, whose pauses `talk` knows: a sample in no
// chunk or changed, a chunk longer than `chunkSamples` but to end in a pause, a cut in speech where a pause between
// phrases lay within half a chunk or a pause of at least 60 ms within the slack, a cut more than the slack early but
// not in a pause; and for the chunk after a cut in speech, a start outside 2·overlap ... overlap / 2 before the cut, or
// outside a pause where at least 60 ms of one lay within its reach. After a cut in a pause the next chunk starts at the
// cut: they share no audio.
inline QStringList seamFaults(const SpokenTalk &talk, std::span<const qint16> stream,
    const std::vector<CutChunk> &chunks, qsizetype chunkSamples, qsizetype overlap, qsizetype slack)
{
    QStringList faults;
    const auto at = [](qsizetype sample) -> QString { return QString::number(double(sample) / 16000, 'f', 3) + u's'; };
    if (chunks.empty() || chunks.front().start != 0)
        faults << QStringLiteral("the stream does not begin a chunk");
    else if (chunks.back().end() != qsizetype(stream.size()))
        faults << QStringLiteral("the last chunk ends at %1 of %2").arg(at(chunks.back().end()), at(stream.size()));
    constexpr qsizetype nearPause = 960;
    constexpr qsizetype phrasePause = 4800; // 300 ms: surely more than the chunker's least
    for (size_t k = 0; k < chunks.size(); ++k) {
        const CutChunk &chunk = chunks[k];
        if (chunk.start < 0 || chunk.end() > qsizetype(stream.size())
            || !std::equal(chunk.samples.begin(), chunk.samples.end(), stream.begin() + chunk.start))
            faults << QStringLiteral("chunk %1 is not the stream's audio from %2").arg(k).arg(at(chunk.start));
        // Longer than its length only to end in a pause, and by no more than the chunker waits for one.
        if (qsizetype(chunk.samples.size()) > chunkSamples
            && (qsizetype(chunk.samples.size()) > chunkSamples + AudioChunkBuffer::kPhraseLookahead
                || (k + 1 < chunks.size() && !talk.inPause(chunk.end()))))
            faults << QStringLiteral("chunk %1 holds %2").arg(k).arg(at(qsizetype(chunk.samples.size())));
        if (k + 1 < chunks.size()) {
            const qsizetype cut = chunk.end();
            const qsizetype next = chunks[k + 1].start;
            if (next > cut || next <= chunk.start)
                faults << QStringLiteral("chunk %1 starts at %2 after a cut at %3").arg(k + 1).arg(at(next), at(cut));
            const bool cutInPause = talk.inPause(cut);
            if (!cutInPause && qsizetype(chunk.samples.size()) < chunkSamples - slack)
                faults
                    << QStringLiteral("chunk %1 is cut at %2 in speech, more than the slack early").arg(k).arg(at(cut));
            if (!cutInPause
                && (talk.pauseWithin(chunk.start + chunkSamples - slack, chunk.start + chunkSamples) >= nearPause
                    || talk.pauseWithin(chunk.start + chunkSamples / 2 + phrasePause / 2, chunk.start + chunkSamples)
                        >= phrasePause))
                faults
                    << QStringLiteral("chunk %1 is cut in speech at %2 with a pause within reach").arg(k).arg(at(cut));
            if (next == cut) {
                if (!cutInPause)
                    faults << QStringLiteral("chunk %1 shares no audio with a chunk cut in speech at %2")
                                  .arg(k + 1)
                                  .arg(at(cut));
                continue;
            }
            const qsizetype nominal = cut - overlap;
            if (next < nominal - overlap || next > nominal + overlap / 2)
                faults << QStringLiteral("chunk %1 starts at %2, %3 before the cut")
                              .arg(k + 1)
                              .arg(at(next), at(cut - next));
            if (talk.pauseWithin(nominal - overlap, nominal + overlap / 2) >= nearPause && !talk.inPause(next))
                faults << QStringLiteral("chunk %1 starts in speech at %2 with a pause within reach")
                              .arg(k + 1)
                              .arg(at(next));
        }
    }
    return faults;
}

} // namespace velmora::test
