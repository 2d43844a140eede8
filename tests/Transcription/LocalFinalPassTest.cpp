#include "Transcription/LocalFinalPass.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;
namespace F = LocalFinalPass;

namespace {
const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

TranscriptEntry line(TranscriptSource source, const QString &text, double at,
                     std::optional<TranscriptionEngine> engine = TranscriptionEngine::local)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addMSecs(qint64(at * 1000)), std::nullopt, engine);
}

QString words(int from, int count)
{
    QStringList list;
    for (int i = from; i < from + count; ++i)
        list << u"w%1"_s.arg(i);
    return list.join(u' ');
}
} // namespace

TEST(LocalFinalPass, modelSelectionPrefersTheLargeModelWhereItFits)
{
    using S = F::ModelSelection;
    EXPECT_EQ(F::modelSelection(u"large-v3"_s, false, 64, true, true), (S{u"large-v3-v20240930"_s, std::nullopt}));
    EXPECT_EQ(F::modelSelection(u"small"_s, true, 32, false, true), (S{u"large-v3-v20240930"_s, u"small"_s}));
    EXPECT_EQ(F::modelSelection(u"small"_s, true, 32, false, false), (S{u"small"_s, std::nullopt}));
    EXPECT_EQ(F::modelSelection(u"small"_s, true, 8, true, true), (S{u"small"_s, std::nullopt}));
    EXPECT_EQ(F::modelSelection(u"large-v3"_s, true, 32, true, false), (S{u"large-v3-v20240930"_s, std::nullopt}));
}

TEST(LocalFinalPass, retainedSpanAndCoverage)
{
    const QDateTime stop = start.addSecs(600);
    EXPECT_EQ(F::retainedAudioEnd(start, stop, 0), std::nullopt);
    EXPECT_EQ(F::retainedAudioEnd(start, start.addSecs(-1), 10), std::nullopt);
    EXPECT_EQ(F::retainedAudioEnd(start, stop, 900), stop);
    EXPECT_EQ(F::retainedAudioEnd(start, stop, 300), start.addSecs(300));
    EXPECT_EQ(F::audioCoverageRefusal(600, 598.5, false), std::nullopt);
    EXPECT_EQ(F::audioCoverageRefusal(600, 597, false), F::Reason::incompleteRetainedAudio);
    EXPECT_EQ(F::audioCoverageRefusal(600, 300, true), std::nullopt);
    EXPECT_EQ(F::audioCoverageRefusal(0, 300, true), F::Reason::invalidRecordingDuration);
    EXPECT_EQ(F::audioCoverageRefusal(600, std::nan(""), true), F::Reason::invalidRetainedDuration);
}

TEST(LocalFinalPass, evaluateChecksWordCountsAndRecall)
{
    const QList<TranscriptEntry> live = {line(TranscriptSource::system, words(0, 60), 1),
                                         line(TranscriptSource::mic, u"ignored mic words"_s, 2),
                                         line(TranscriptSource::system, words(60, 40), 3)};
    struct Case
    {
        const char *name;
        QString refined;
        F::Reason reason;
    };
    QStringList reversed = words(0, 100).split(u' ');
    std::reverse(reversed.begin(), reversed.end());
    const Case cases[] = {
        {"151 tokens", words(0, 151), F::Reason::excessiveWordExpansion},
        {"89 tokens", words(0, 89), F::Reason::insufficientWordCoverage},
        {"150 tokens with all live ones in order", words(0, 150), F::Reason::accepted},
        {"all live words reversed", reversed.join(u' '), F::Reason::insufficientOrderedLiveTokenRecall},
        {"other words", words(500, 100), F::Reason::insufficientLiveTokenRecall},
        {"nothing decoded", u" … "_s, F::Reason::emptyDecode},
    };
    for (const Case &c : cases) {
        const F::Decision decision = F::evaluate(live, c.refined, 600, 599, false);
        EXPECT_EQ(decision.reason, c.reason) << c.name;
        EXPECT_EQ(decision.accepted, c.reason == F::Reason::accepted) << c.name;
        EXPECT_EQ(decision.liveWords, 100) << c.name;
    }
    const QList<TranscriptEntry> micOnly = {line(TranscriptSource::mic, words(0, 10), 1)};
    EXPECT_EQ(F::evaluate(micOnly, words(0, 10), 600, 599, false).reason, F::Reason::missingLiveEvidence);
    const F::Decision truncated = F::evaluate(live, words(0, 100), 600, 300, true);
    EXPECT_EQ(truncated.reason, F::Reason::accepted);
    EXPECT_DOUBLE_EQ(truncated.audioCoverage, 1.0);
    EXPECT_DOUBLE_EQ(truncated.unretainedAudioSeconds, 0.0);
    EXPECT_EQ(F::evaluate(live, words(0, 100), 600, 500, false).reason, F::Reason::incompleteRetainedAudio);
    EXPECT_EQ(F::Reason::fromRawValue(u"insufficient_ordered_live_token_recall"_s),
              F::Reason::insufficientOrderedLiveTokenRecall);
    EXPECT_EQ(F::Reason::allCases().size(), 19);
}

TEST(LocalFinalPass, replacementKeepsLinesOutsideTheTarget)
{
    const QDateTime end = start.addSecs(30);
    const QList<TranscriptEntry> live = {
        line(TranscriptSource::system, u"old local"_s, 5),
        line(TranscriptSource::mic, u"mine"_s, 6),
        line(TranscriptSource::system, u"cloud line"_s, 7, TranscriptionEngine::deepgram),
        line(TranscriptSource::system, u"at the end"_s, 30),
        line(TranscriptSource::system, u"no engine"_s, 8, std::nullopt),
    };
    EXPECT_EQ(F::refinementTarget(live, start, end).size(), 1);
    const QList<F::DecodedWindow> windows = {{u"new first"_s, 0, 12}, {u"new second"_s, 10.5, 12}};
    const auto replaced = F::replacingRefinementTarget(live, windows, start, end);
    QStringList texts;
    for (const auto &entry : replaced)
        texts << entry.text();
    EXPECT_EQ(texts, (QStringList{u"new first"_s, u"mine"_s, u"cloud line"_s, u"no engine"_s, u"new second"_s,
                                  u"at the end"_s}));
    EXPECT_EQ(replaced[0].speaker(), u"Them"_s);
    EXPECT_EQ(replaced[0].transcriptionEngine(), TranscriptionEngine::local);
}
