// Skill ranking over a 500-skill library (goal: at most 5 ms a ranking) and loading a 300-skill
// folder from disk (goal: at most 100 ms).
#include "AI/BundledSkillEmbeddingIndex.h"
#include "AI/BundledSkillLibrary.h"
#include "AI/BundledSkillRelevance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// phrase() and makeLibrary() index this list modulo its 20 entries, so its length and order decide
// the generated text and the skill ids.
const QStringList words { u"board"_s, u"meeting"_s, u"risk"_s, u"plan"_s, u"budget"_s, u"customer"_s, u"launch"_s,
    u"pricing"_s, u"decision"_s, u"handoff"_s, u"incident"_s, u"review"_s, u"research"_s, u"strategy"_s, u"summary"_s,
    u"agenda"_s, u"ticket"_s, u"owner"_s, u"deadline"_s, u"evidence"_s };

// Both steps, 7 and 13, share no factor with 20, so up to 20 words in a row differ, and seeds
// repeat their phrase after 20. For seed 1 and length 3 the indexes are 7, 0 and 13: "pricing
// board strategy".
QString phrase(int seed, int length)
{
    QStringList parts;
    for (int i = 0; i < length; ++i)
        parts.append(words[(seed * 7 + i * 13) % words.size()]);
    return parts.join(u' ');
}

// The text depends on the index alone, so runs can be compared. The body takes seeds i to i + 19,
// one for each of its 20 lines, which makes those lines differ within a skill.
QString skillMarkdown(int i)
{
    QString body;
    for (int line = 0; line < 20; ++line)
        body += u"%1. "_s.arg(line + 1) + phrase(i + line, 12) + u".\n"_s;
    return u"---\nname: Skill %1 %2\ndescription: %3\nrisk: safe\n---\n\n# Method\n\n"_s.arg(i).arg(
               phrase(i, 2), phrase(i, 14))
        + body;
}

// An id joins the index and a word, as in "skill-23-plan" for 23, since 23 % 20 is 3.
QList<BundledSkill> makeLibrary(int count)
{
    QList<BundledSkill> library;
    for (int i = 0; i < count; ++i)
        library.append(BundledSkill::parse(u"skill-%1-%2"_s.arg(i).arg(words[i % words.size()]), skillMarkdown(i)));
    return library;
}

const BundledSkillRelevance::Context context { u"risks"_s,
    u"We agreed to move the launch to Friday, but the budget owner is worried about the incident backlog and the "
    u"pricing review is still open."_s,
    u"en"_s };
const QStringList preferred { u"skill-3-plan"_s, u"skill-40-board"_s, u"skill-77-launch"_s, u"skill-120-review"_s };

void BM_RankFiveHundredSkillsByWords(benchmark::State &state)
{
    // Built ahead of the loop, so generating and parsing 500 skills is not timed.
    const QList<BundledSkill> library = makeLibrary(500);
    BundledSkillEmbeddingIndexStore noEmbeddings(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(BundledSkillRelevance::rank(context, preferred, library, noEmbeddings));
}
BENCHMARK(BM_RankFiveHundredSkillsByWords)->Unit(benchmark::kMillisecond);

void BM_RankFiveHundredSkillsByEmbeddings(benchmark::State &state)
{
    const QList<BundledSkill> library = makeLibrary(500);
    BundledSkillEmbeddingIndexStore store(std::make_shared<HashingSkillTextEmbedder>(256));
    // Called before the loop to keep its cost out of the ranking time.
    store.ensureBuilt(library);
    for (auto _ : state)
        benchmark::DoNotOptimize(BundledSkillRelevance::rank(context, preferred, library, store));
}
BENCHMARK(BM_RankFiveHundredSkillsByEmbeddings)->Unit(benchmark::kMillisecond);

void BM_LoadThreeHundredSkills(benchmark::State &state)
{
    QTemporaryDir folder;
    for (int i = 0; i < 300; ++i) {
        const QString id = u"skill-%1"_s.arg(i);
        QDir(folder.path()).mkpath(id);
        // The file closes at the end of each pass, which flushes its bytes to disk before the
        // timed load reads the folder.
        QFile file(QDir(folder.path()).filePath(id + u"/SKILL.md"_s));
        if (!file.open(QIODevice::WriteOnly))
            state.SkipWithError("cannot write the fixture");
        file.write(skillMarkdown(i).toUtf8());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(BundledSkillLibrary::load(folder.path()));
}
BENCHMARK(BM_LoadThreeHundredSkills)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left is a mistyped flag and
    // ends the run before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
