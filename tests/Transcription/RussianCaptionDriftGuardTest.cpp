// The drift guard around an on-device engine: the store finds it as a drift-recovering engine, it
// prewarms and retires both engines in order, and the guarded engine's advice still gets through.
#include "Transcription/RussianCaptionDriftGuard.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// Wraps two fake engines in the guard and checks which of them each call reaches. Both append to
// one shared log, so the order of calls across the pair can be read from a single list, and
// transcribe returns the engine's name to show who answered. Advice and settled languages are
// handed out once and then cleared. The log is held by reference, so it must outlive both engines.
class LoggedEngine final : public TranscriptionService
{
public:
    LoggedEngine(QString name, QStringList &log)
        : name(std::move(name))
        , log(log)
    { }
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return name; }
    QCoro::Task<void> prewarm(TaskContext) override
    {
        // Logged before the possible throw, so a failed prewarm still leaves its entry.
        log.append(name + u".prewarm"_s);
        if (failPrewarm)
            throw Error(name + u" cannot load"_s);
        co_return;
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        log.append(name + u".shutdown"_s);
        co_return;
    }
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext) override
    {
        // Taking empties the field, so a second call returns nothing unless the test sets it
        // again.
        co_return std::exchange(recommendation, std::nullopt);
    }
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext) override
    {
        co_return std::exchange(settled, {});
    }

    QString name;
    QStringList &log;
    bool failPrewarm = false;
    std::optional<TranscriptionPerformanceRecommendation> recommendation;
    QHash<QString, QString> settled;
};

TEST(RussianCaptionDriftGuard, prewarmsAndRetiresThePrimaryFirstAndPassesItsAdviceOn)
{
    QStringList log;
    auto primary = std::make_shared<LoggedEngine>(u"primary"_s, log);
    auto recovery = std::make_shared<LoggedEngine>(u"recovery"_s, log);
    const std::shared_ptr<TranscriptionService> guard = std::make_shared<RussianCaptionDriftGuardTranscription>(
        primary, recovery, u"ru"_s, QStringList { u"Brindove"_s });
    // The guard is held as a plain TranscriptionService, so the cast has to find the interface at
    // run time.
    const auto drift = std::dynamic_pointer_cast<RussianDriftRecoveringTranscriptionService>(guard);
    ASSERT_TRUE(drift) << "the store recognises the guard by this interface";
    EXPECT_EQ(drift->recovery(), recovery);
    EXPECT_EQ(drift->language(), u"ru"_s);
    EXPECT_EQ(drift->protectedTerms(), QStringList { u"Brindove"_s });

    runAsync(guard->prewarm(TaskContext()));
    runAsync(guard->shutdown(TaskContext()));
    EXPECT_EQ(log,
        (QStringList { u"primary.prewarm"_s, u"recovery.prewarm"_s, u"primary.shutdown"_s, u"recovery.shutdown"_s }));
    log.clear();
    primary->failPrewarm = true;
    EXPECT_THROW(runAsync(guard->prewarm(TaskContext())), Error);
    // A primary that cannot load ends the prewarm at once, and the recovery engine is not started.
    EXPECT_EQ(log, QStringList { u"primary.prewarm"_s });

    EXPECT_EQ(runAsync(guard->transcribe(TaskContext(), QByteArray(), u"1:system"_s)), u"primary"_s);
    const auto lighter = TranscriptionPerformanceRecommendation::lighterLocalModel(u"a"_s, u"b"_s);
    primary->recommendation = lighter;
    // The recovery engine holds different advice of its own. The first take empties the primary,
    // so the second one would return this advice if the guard fell back on it; it returns nothing.
    recovery->recommendation = TranscriptionPerformanceRecommendation::offerDeepgram();
    primary->settled = { { u"system"_s, u"ru"_s } };
    EXPECT_EQ(runAsync(guard->takePerformanceRecommendation(TaskContext())), lighter);
    EXPECT_FALSE(runAsync(guard->takePerformanceRecommendation(TaskContext())));
    EXPECT_EQ(runAsync(guard->takeSettledAutoLanguages(TaskContext())),
        (QHash<QString, QString> { { u"system"_s, u"ru"_s } }));
}

} // namespace VELMORA_UNITY_ID
