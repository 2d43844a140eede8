#pragma once

#include "Platform/Audio/PulseConnection.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <span>
#include <vector>

namespace velmora::test {

// The private sound server of scripts/test: null sinks "test_sink" (the default output),
// "mic_sink" and "mic2_sink", whose monitors stand in for microphones ("mic_sink.monitor" is the
// default source).
inline const QString kOutputSink = QStringLiteral("test_sink");
inline const QString kMicSink = QStringLiteral("mic_sink");
inline const QString kMic2Sink = QStringLiteral("mic2_sink");

inline bool pulseRequired()
{
    return !qEnvironmentVariableIsEmpty("VELMORA_REQUIRE_PULSE") || peersRequired();
}

// The connection when the test server is reachable; empty with `why` set otherwise.
inline std::shared_ptr<PulseConnection> testServer(QString *why)
{
    try {
        auto connection = runAsync(PulseConnection::shared(TaskContext()), std::chrono::seconds(10));
        const SoundServerState state = connection->state();
        for (const QString &sink : { kOutputSink, kMicSink, kMic2Sink }) {
            bool found = false;
            for (const auto &candidate : state.sinks)
                found = found || candidate.name == sink;
            if (!found) {
                *why = QStringLiteral("the sound server has no sink ") + sink
                    + QStringLiteral(" (scripts/test starts one that has)");
                return {};
            }
        }
        return connection;
    } catch (const std::exception &error) {
        *why = QString::fromUtf8(error.what());
        return {};
    }
}

// Runs a command of pulseaudio-utils against the test server and waits for it.
inline bool pulseTool(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!waitUntil([&]() { return process.state() == QProcess::NotRunning; }, std::chrono::milliseconds(timeoutMs)))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool playInto(const QString &sink, const QString &wavPath)
{
    return pulseTool(QStringLiteral("paplay"), { QStringLiteral("--device=") + sink, wavPath });
}

// 10 ms RMS envelope of 16 kHz samples.
inline std::vector<double> envelope(std::span<const qint16> samples)
{
    std::vector<double> result;
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        double sum = 0;
        for (size_t i = at; i < at + 160; ++i)
            sum += double(samples[i]) * double(samples[i]);
        result.push_back(std::sqrt(sum / 160) / 32768);
    }
    return result;
}

inline double correlationAt(std::span<const qint16> captured, std::span<const qint16> reference, size_t lag)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double x = captured[lag + i];
        const double y = reference[i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Where `reference` starts in `captured` (to the 10 ms frame), by the best normalised correlation
// of their RMS envelopes.
inline std::pair<size_t, double> bestEnvelopeLag(std::span<const qint16> captured, std::span<const qint16> reference)
{
    const auto a = envelope(captured);
    const auto b = envelope(reference);
    if (a.size() < b.size() || b.empty())
        return { 0, 0 };
    double best = 0;
    size_t bestLag = 0;
    for (size_t lag = 0; lag + b.size() <= a.size(); ++lag) {
        double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            ma += a[lag + i];
            mb += b[i];
        }
        ma /= double(b.size());
        mb /= double(b.size());
        for (size_t i = 0; i < b.size(); ++i) {
            const double x = a[lag + i] - ma;
            const double y = b[i] - mb;
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        if (aa > 0 && bb > 0 && ab / std::sqrt(aa * bb) > best) {
            best = ab / std::sqrt(aa * bb);
            bestLag = lag;
        }
    }
    return { bestLag, best };
}

// The waveform correlation of the captured audio with the phrase, at the best lag found to the
// sample: near 1 when the captured audio is the phrase played, converted faithfully.
inline double bestWaveformCorrelation(std::span<const qint16> captured, std::span<const qint16> fullReference)
{
    // Only the spoken part: the silence padding around it may start before the capture did.
    const auto frames = envelope(fullReference);
    size_t first = 0, last = frames.size();
    while (first < frames.size() && frames[first] < 0.01)
        ++first;
    while (last > first && frames[last - 1] < 0.01)
        --last;
    const auto reference = fullReference.subspan(first * 160, (last - first) * 160);
    const auto [coarse, envelopeScore] = bestEnvelopeLag(captured, reference);
    if (envelopeScore <= 0)
        return 0;
    double best = 0;
    const qint64 centre = qint64(coarse) * 160;
    for (qint64 lag = std::max<qint64>(0, centre - 320); lag <= centre + 320; ++lag) {
        if (size_t(lag) + reference.size() > captured.size())
            break;
        best = std::max(best, std::abs(correlationAt(captured, reference, size_t(lag))));
    }
    return best;
}

inline double bestEnvelopeCorrelation(std::span<const qint16> captured, std::span<const qint16> reference)
{
    return bestEnvelopeLag(captured, reference).second;
}

inline std::vector<qint16> toInt16(const std::vector<float> &samples)
{
    std::vector<qint16> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = qint16(std::clamp(std::lrint(samples[i] * 32768.0f), -32768L, 32767L));
    return out;
}

// Collects what a capture delivers, from its delivery thread.
struct CapturedSamples
{
    mutable std::mutex mutex;
    std::vector<qint16> samples;
    void add(std::span<const qint16> more)
    {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    std::vector<qint16> copy() const
    {
        std::lock_guard lock(mutex);
        return samples;
    }
    size_t size() const
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

} // namespace velmora::test

// Skips when no test sound server is reachable, unless VELMORA_REQUIRE_PULSE is set (CI): then
// it fails.
#define VELMORA_REQUIRE_PULSE(connection)                                                                              \
    QString pulseUnavailable;                                                                                          \
    auto connection = ::velmora::test::testServer(&pulseUnavailable);                                                  \
    if (!connection) {                                                                                                 \
        if (::velmora::test::pulseRequired())                                                                          \
            FAIL() << "sound server required: " << qPrintable(pulseUnavailable);                                       \
        GTEST_SKIP() << "no test sound server: " << qPrintable(pulseUnavailable);                                      \
    }
