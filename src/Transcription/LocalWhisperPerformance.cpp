// The on-device engine's performance advice: decoding load per chunk, thermal streaks and the
// one recommendation per generation.
#include "Transcription/LocalWhisperTranscription.h"

#include "Config/Config.h"
#include "Config/Log.h"
#include "Platform/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QString> lighterModel(const QString &model)
{
    // Goes down one step at a time, large to small to base. Base and unknown ids have no lighter
    // model, which the caller must handle.
    if (model == u"large-v3-v20240930"_s || model == u"large-v3"_s)
        return u"small"_s;
    if (model == u"small"_s)
        return u"base"_s;
    return std::nullopt;
}

} // namespace

int LocalWhisperTranscription::recentActiveSourceCount(
    const QList<SourceActivity> &entries, double now, double activityWindow)
{
    int count = 0;
    for (const SourceActivity &entry : entries) {
        // With a negative window only entries stamped now or later count as recent.
        const bool recent = activityWindow >= 0 ? now - entry.lastSeen <= activityWindow : entry.lastSeen >= now;
        // A source seen once does not count yet, so a single stray chunk does not raise the load.
        if (entry.recentCount > 1 && recent)
            ++count;
    }
    return std::max(count, 1);
}

void LocalWhisperTranscription::recordInferencePerformance(double elapsed, qsizetype sampleCount)
{
    // The first measurement is taken as it is, later ones are smoothed: after 2.0 s, a run of 4.0
    // s gives 0.3 * 4.0 + 0.7 * 2.0 = 2.6 s.
    m_inferenceEWMA = m_inferenceEWMA ? 0.3 * elapsed + 0.7 * *m_inferenceEWMA : elapsed;
    const double now = uptimeSeconds();
    const double window = activityWindow();
    // Sources silent for longer than the window are dropped here, which also keeps the table from
    // growing.
    m_sourceActivity.removeIf([now, window](const QHash<QString, SourceActivity>::iterator &entry) {
        return !(now - entry.value().lastSeen <= window);
    });
    const int sources = recentActiveSourceCount(m_sourceActivity.values(), now, window);
    // The floor of 0.1 s prevents a division by zero for an empty chunk.
    const double audioSeconds = std::max(double(sampleCount) / 16000.0, 0.1);
    // Sources share one engine, so their number multiplies the cost: 4 s of decoding for a 10 s
    // chunk with two sources gives 4 * 2 / 10 = 0.8, which already counts as slow.
    const double load = std::max(*m_inferenceEWMA, 0.0) * std::max(sources, 1) / audioSeconds;
    m_slowInferenceStreak = load >= 0.8 ? m_slowInferenceStreak + 1 : 0;
    const ThermalState thermal = m_thermalStateProvider();
    m_thermalStreak = thermal == ThermalState::serious || thermal == ThermalState::critical ? m_thermalStreak + 1 : 0;
    qCDebug(Log::transcribe, "local Whisper performance: model=%s elapsed=%fs load=%f streak=%ld thermalStreak=%ld",
        qUtf8Printable(m_modelName), elapsed, load, long(m_slowInferenceStreak), long(m_thermalStreak));

    if (!Config::adaptiveLocalWhisperEnabled(*m_defaults) || m_performanceRecommendationIssued)
        return;
    const std::optional<QString> lighter = lighterModel(m_modelName);
    // Slowness takes precedence over heat. The issued flag outlives the taking of the advice, so
    // there is no second one until the flag is reset.
    if (m_slowInferenceStreak >= 3) {
        m_performanceRecommendationIssued = true;
        m_performanceRecommendation = lighter
            ? TranscriptionPerformanceRecommendation::lighterLocalModel(m_modelName, *lighter)
            : TranscriptionPerformanceRecommendation::offerDeepgram();
    } else if (m_thermalStreak >= 3 && lighter) {
        m_performanceRecommendationIssued = true;
        m_performanceRecommendation = TranscriptionPerformanceRecommendation::coolerLocalModel(m_modelName, *lighter);
    }
}

} // namespace velmora
