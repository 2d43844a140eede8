/*
 * Checks what a service gets from the TranscriptionService base when it implements only the
 * two-argument transcribe. PlainService is that smallest service, and runAsync takes each of its
 * coroutines to the end. The other two tests compare plain values: recommendations and parsed
 * stream IDs.
 */
#include "Transcription/TranscriptionService.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Implements only the plain form and leans on every default.
class PlainService final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    // Overriding one overload hides the others by name, so the using line above is what lets the
    // test call the three-argument form on this type. The answer carries the byte count to show
    // that the audio arrived.
    QCoro::Task<QString> transcribe(TaskContext, QByteArray wav) override
    {
        co_return u"heard "_s + QString::number(wav.size());
    }
};

} // namespace

TEST(TranscriptionService, plainServiceAnswersTheStreamFormAndDefaults)
{
    PlainService service;
    const QByteArray wav(44, '\0');
    // An absent, a filled and an empty ID all lead to the plain form, so 44 bytes give the same
    // answer each time.
    for (const std::optional<QString> &streamID :
        { std::optional<QString> {}, std::optional<QString>(u"3:mic"_s), std::optional<QString>(u""_s) }) {
        EXPECT_EQ(runAsync(service.transcribe(TaskContext(), wav, streamID)), u"heard 44"_s);
    }
    for (int round = 0; round < 2; ++round) {
        runAsync(service.prewarm(TaskContext()));
        runAsync(service.cancelPendingTranscriptions(TaskContext(), 5));
        EXPECT_FALSE(runAsync(service.takePerformanceRecommendation(TaskContext())).has_value());
        EXPECT_TRUE(runAsync(service.takeSettledAutoLanguages(TaskContext())).isEmpty());
    }
    runAsync(service.shutdown(TaskContext()));
}

TEST(TranscriptionPerformanceRecommendation, equalityComparesCaseAndModels)
{
    using R = TranscriptionPerformanceRecommendation;
    EXPECT_EQ(R::lighterLocalModel(u"small"_s, u"base"_s), R::lighterLocalModel(u"small"_s, u"base"_s));
    EXPECT_NE(R::lighterLocalModel(u"small"_s, u"base"_s), R::coolerLocalModel(u"small"_s, u"base"_s));
    // Only the first model differs here, which is enough to make the two unequal.
    EXPECT_NE(R::lighterLocalModel(u"small"_s, u"base"_s), R::lighterLocalModel(u"large-v3-v20240930"_s, u"base"_s));
    EXPECT_EQ(R::offerDeepgram(), R::offerDeepgram());
}

TEST(TranscriptionStreamID, parsesGenerationAndSourceKey)
{
    struct Case
    {
        std::optional<QString> id;
        std::optional<int> generation;
        QString sourceKey;
    };
    // Only the first colon splits, so 12:mic:extra keeps mic:extra as its source. A prefix that is
    // not a number gives no generation but leaves the source intact, and an empty source, as in
    // 7:, falls back to 7.
    const Case cases[] = {
        { std::nullopt, std::nullopt, u""_s },
        { u""_s, std::nullopt, u""_s },
        { u"mic"_s, std::nullopt, u"mic"_s },
        { u"7"_s, 7, u"7"_s },
        { u"7:system"_s, 7, u"system"_s },
        { u":mic"_s, std::nullopt, u"mic"_s },
        { u"7:"_s, 7, u"7"_s },
        { u"x7:mic"_s, std::nullopt, u"mic"_s },
        { u"12:mic:extra"_s, 12, u"mic:extra"_s },
    };
    for (const Case &c : cases) {
        const auto parsed = TranscriptionStreamID::parse(c.id);
        EXPECT_EQ(parsed.generation, c.generation) << c.id.value_or(u"<none>"_s).toStdString();
        EXPECT_EQ(parsed.sourceKey, c.sourceKey) << c.id.value_or(u"<none>"_s).toStdString();
    }
    EXPECT_EQ(TranscriptionStreamID::make(12, u"mic"_s), u"12:mic"_s);
}

} // namespace VELMORA_UNITY_ID
