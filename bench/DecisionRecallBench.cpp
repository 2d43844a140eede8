// Recall for a brief over a thousand saved one-hour calls with the hashing embedder, against a
// plain loop that lower-cases and splits the same first 4,000 characters of every call into
// words. Goal: at most 3x the plain loop and under 30 ms.
#include "AI/DecisionRecallService.h"
#include "Models/Persistence/SavedSession.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Built on first use and then shared by both benchmarks, so they work on identical text. Callers
// fetch it before their timed loop, which keeps the building out of the result.
const QList<SavedSession> &calls()
{
    static const QList<SavedSession> sessions = [] {
        const QStringList topics { u"pricing"_s, u"hiring"_s, u"rollout"_s, u"security"_s, u"budget"_s };
        const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        QList<SavedSession> list;
        for (int i = 0; i < 1000; ++i) {
            SavedSession session;
            session.id = QUuid::createUuid();
            // The five topics take turns, 200 calls each. The brief names pricing and rollout, so
            // 400 of the 1,000 calls share a topic word with it.
            const QString topic = topics.at(i % topics.size());
            session.title = u"Weekly %1 sync %2"_s.arg(topic).arg(i);
            // Starts are seven hours apart, which spreads the calls over about 291 days.
            session.startedAt = start.addSecs(qint64(i) * 3600 * 7);
            session.digest = u"We talked about the %1 plan.\n\nDana owns the follow-up."_s.arg(topic);
            // About an hour of speech: 600 lines of some 60 characters.
            for (int line = 0; line < 600; ++line)
                session.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                    u"Line %1 on the %2 plan: we should confirm owners by Friday."_s.arg(line).arg(topic),
                    session.startedAt.addSecs(line * 6)));
            list.append(session);
        }
        return list;
    }();
    return sessions;
}

// Asks for the three best matches, judged on transcripts only. The sessions are passed as they
// are, so whatever recall does to prepare them is inside the measure.
void BM_Recall(benchmark::State &state)
{
    const QList<SavedSession> &sessions = calls();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecisionRecallService::recall(u"Acme pricing rollout review"_s, sessions,
            RecallEmbedder::production(), 3, DecisionRecallService::EvidenceScope::transcriptOnly));
}
BENCHMARK(BM_Recall)->Unit(benchmark::kMillisecond);

void BM_PlainTokenisingLoop(benchmark::State &state)
{
    const QList<SavedSession> &sessions = calls();
    // A run of characters that are neither letters nor digits is one separator, so ". " between
    // two lines splits once. Static, so the pattern is not built again for each iteration.
    static const QRegularExpression separators(u"[^\\p{L}\\p{N}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    for (auto _ : state) {
        qsizetype words = 0;
        for (const SavedSession &session : sessions) {
            QString text = session.title;
            // Stops once the limit is reached: at about 65 characters a line, some 60 of the 600
            // lines are joined. The last one may overshoot, which left(4000) below cuts off.
            for (const TranscriptEntry &entry : session.entries) {
                text += u' ' + entry.text();
                if (text.size() >= 4000)
                    break;
            }
            words += text.left(4000).toLower().split(separators, Qt::SkipEmptyParts).size();
        }
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_PlainTokenisingLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
