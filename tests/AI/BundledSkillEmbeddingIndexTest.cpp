#include "AI/BundledSkillEmbeddingIndex.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The hashing embedder, counting the texts it is asked to embed and the requests of many.
class CountingEmbedder final : public SkillTextEmbedder
{
public:
    std::optional<std::vector<float>> embed(const QString &text) const override
    {
        // Also counts texts that arrive through embedMany, because the base class version called
        // there embeds them one by one through this method.
        ++calls;
        return hashing.embed(text);
    }
    std::vector<std::optional<std::vector<float>>> embedMany(const QStringList &texts) const override
    {
        ++batches;
        return SkillTextEmbedder::embedMany(texts);
    }
    explicit CountingEmbedder(int dimensions = 64)
        : hashing(dimensions)
    { }
    // Public so that a test can compute an expected vector without changing the counters.
    HashingSkillTextEmbedder hashing;
    // Mutable because embed is const, and atomic because one test calls it from several threads.
    mutable std::atomic<int> calls { 0 };
    mutable std::atomic<int> batches { 0 };
};

// Name and description are empty by default, so the document text is then just the ID with spaces
// for hyphens.
BundledSkill skill(const QString &id, const QString &name = {}, const QString &description = {})
{
    return BundledSkill { id, name, description, u"Body is never embedded."_s, SkillRisk::safe };
}

TEST(HashingSkillTextEmbedder, hashesWordTokensIntoSignedBuckets)
{
    // "abc": djb2 = ((5381·33 + 97)·33 + 98)·33 + 99 = 193485963, odd, bucket 193485963 mod 8 = 3.
    const std::optional<std::vector<float>> abc = HashingSkillTextEmbedder(8).embed(u"ABC ab"_s);
    // "ABC" is lowercased before hashing and "ab" is dropped as too short, so one bucket is
    // filled. The odd hash gives it a minus sign, and a single entry has length 1 after
    // normalizing.
    ASSERT_TRUE(abc);
    EXPECT_EQ(*abc, (std::vector<float> { 0, 0, 0, -1, 0, 0, 0, 0 }));

    const std::optional<std::vector<float>> many = HashingSkillTextEmbedder(64).embed(u"board meeting agenda board"_s);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), 64u);
    EXPECT_NEAR(VectorMath::cosineSimilarity(*many, *many), 1.0, 1e-6);

    EXPECT_FALSE(HashingSkillTextEmbedder(64).embed(u"to be or no"_s)); // every word shorter than 3
    // With zero dimensions there is no bucket to hash into, so the result is no vector.
    EXPECT_FALSE(HashingSkillTextEmbedder(0).embed(u"board meeting"_s));
}

TEST(VectorMath, normalizesAndComparesVectors)
{
    // The length of (3, 4) is 5, giving 3/5 and 4/5. A zero or empty vector has no direction and
    // yields nothing.
    EXPECT_EQ(VectorMath::l2Normalize({ 3, 4 }), (std::vector<float> { 0.6f, 0.8f }));
    EXPECT_FALSE(VectorMath::l2Normalize({ 0, 0, 0 }));
    EXPECT_FALSE(VectorMath::l2Normalize({}));
    // Vectors of different sizes score 0; comparing just the shared first two components would
    // give 1.
    EXPECT_EQ(VectorMath::cosineSimilarity({ 1, 0 }, { 1, 0, 0 }), 0.0);
    EXPECT_EQ(VectorMath::cosineSimilarity({}, {}), 0.0);
    EXPECT_EQ(VectorMath::cosineSimilarity({ 0, 0 }, { 1, 0 }), 0.0);
    EXPECT_NEAR(VectorMath::cosineSimilarity({ 1, 1 }, { 1, 0 }), 0.7071, 1e-4);
}

TEST(BundledSkillEmbeddingIndex, documentTextUsesNameDescriptionAndSpacedID)
{
    // Empty parts are left out together with their ". " separator, as the second case shows.
    EXPECT_EQ(BundledSkillEmbeddingIndex::documentText(skill(u"board-prep"_s, u"Board prep"_s, u"Get ready"_s)),
        u"Board prep. Get ready. board prep"_s);
    EXPECT_EQ(BundledSkillEmbeddingIndex::documentText(skill(u"stress-test"_s)), u"stress test"_s);
}

TEST(BundledSkillEmbeddingIndexStore, buildsOnceFromTheFirstLibraryAndRanksAboveTheCutoff)
{
    // Wide enough that these few words share no bucket.
    auto embedder = std::make_shared<CountingEmbedder>(4096);
    BundledSkillEmbeddingIndexStore store(embedder);
    const QList<BundledSkill> first { skill(u"board-meeting"_s), skill(u"stress-test"_s),
        skill(u"stress-test"_s, u"Plan stress test"_s), skill(u"x"_s, u"ab"_s) };
    store.ensureBuilt(first);
    // "x" yields no vector; the later "stress-test" replaced the earlier one. The skills are
    // embedded in one request.
    EXPECT_EQ(store.status().vectorCount, 2);
    // Four texts are embedded though two vectors remain: the replaced duplicate and the skill
    // without a usable word are embedded too.
    EXPECT_EQ(embedder->calls.load(), 4);
    EXPECT_EQ(embedder->batches.load(), 1);

    QList<BundledSkill> larger = first;
    for (int i = 0; i < 6; ++i)
        larger.append(skill(u"extra-skill-%1"_s.arg(i)));
    // A larger library must not trigger a rebuild, so both the vector count and the call count
    // stay as they were.
    store.ensureBuilt(larger);
    EXPECT_EQ(store.status().vectorCount, 2);
    EXPECT_EQ(embedder->calls.load(), 4);

    // Both library entries of "stress-test" share the later entry's vector.
    const QList<BundledSkillEmbeddingIndexStore::Hit> hits = store.rank(u"plan stress"_s, larger, 5);
    ASSERT_EQ(hits.size(), 2);
    // The expected score uses the text of the later duplicate, first[2], and the same arithmetic
    // as the store, which is why exact equality can be asked for below.
    const double later = VectorMath::cosineSimilarity(*embedder->hashing.embed(u"plan stress"_s),
        *embedder->hashing.embed(BundledSkillEmbeddingIndex::documentText(first[2])));
    for (const auto &hit : hits) {
        EXPECT_EQ(hit.skill.id, u"stress-test"_s);
        EXPECT_EQ(hit.score, later);
    }
    EXPECT_GT(later, 0.05);
    EXPECT_EQ(hits[0].skill.name, u""_s); // equal scores keep library order
    EXPECT_EQ(store.similarity(u"plan stress"_s, u"stress-test"_s, larger), hits[0].score);
    EXPECT_FALSE(store.similarity(u"plan stress"_s, u"extra-skill-0"_s, larger)); // not in the first library
    EXPECT_TRUE(store.rank(u"plan stress"_s, larger, 0).isEmpty());
}

// Fixed vectors by text; any other text has none.
class FixedEmbedder final : public SkillTextEmbedder
{
public:
    std::optional<std::vector<float>> embed(const QString &text) const override
    {
        const auto found = vectors.constFind(text);
        return found == vectors.constEnd() ? std::nullopt : std::optional(*found);
    }
    QHash<QString, std::vector<float>> vectors;
};

TEST(BundledSkillEmbeddingIndexStore, aSimilarityOfExactlyTheCutoffIsNotRanked)
{
    // Against the first axis, 400 ones give 1 / √400 = 0.05 exactly in float arithmetic; 399 ones
    // give a little more.
    auto embedder = std::make_shared<FixedEmbedder>();
    std::vector<float> axis(400, 0.0f);
    axis[0] = 1.0f;
    std::vector<float> above(400, 1.0f);
    // Clearing the last component keeps the first, the only one the axis meets, and gives 1 /
    // √399, about 0.05006.
    above[399] = 0.0f;
    embedder->vectors
        = { { u"the query"_s, axis }, { u"at cutoff"_s, std::vector<float>(400, 1.0f) }, { u"just above"_s, above } };
    BundledSkillEmbeddingIndexStore store(embedder);
    const QList<BundledSkill> library { skill(u"at-cutoff"_s), skill(u"just-above"_s) };

    // Widened to double, 0.05f is slightly more than 0.05. The cutoff therefore has to be applied
    // in float precision, or this skill would pass a strict comparison with the double.
    EXPECT_EQ(store.similarity(u"the query"_s, u"at-cutoff"_s, library), double(0.05f));
    const QList<BundledSkillEmbeddingIndexStore::Hit> hits = store.rank(u"the query"_s, library, 5);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].skill.id, u"just-above"_s);
    EXPECT_GT(hits[0].score, 0.05);
}

TEST(BundledSkillEmbeddingIndexStore, cachesThirtyTwoQueriesFirstInFirstOut)
{
    auto embedder = std::make_shared<CountingEmbedder>();
    BundledSkillEmbeddingIndexStore store(embedder);
    const QList<BundledSkill> library { skill(u"board-meeting"_s) };
    // Building first keeps the embedding of the library out of the per-query counts below.
    store.ensureBuilt(library);
    const int afterBuild = embedder->calls.load();
    // Returns how many texts one similarity call embeds: 1 when the query is new to the cache, 0
    // when it is held.
    const auto embedsFor = [&](const QString &query) {
        const int before = embedder->calls.load();
        store.similarity(query, u"board-meeting"_s, library);
        return embedder->calls.load() - before;
    };

    EXPECT_EQ(embedsFor(u"  \n "_s), 1);
    EXPECT_EQ(embedsFor(u"  \n "_s), 1); // a failed query is not cached
    EXPECT_TRUE(store.rank(u" \n"_s, library, 5).isEmpty());
    EXPECT_EQ(store.similarity(u"\n"_s, u"board-meeting"_s, library), std::nullopt);

    // Fills the cache exactly. This relies on the blank queries above having taken no place, or
    // "query number 0" would already be gone.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(embedsFor(u"query number %1"_s.arg(i)), 1);
    EXPECT_EQ(embedsFor(u"query number 0"_s), 0); // a hit does not refresh its place
    EXPECT_EQ(embedsFor(u"query number 32"_s), 1); // evicts "query number 0"
    EXPECT_EQ(embedsFor(u"query number 0"_s), 1);
    // "query number 5" is still cached here, since only numbers 0 and 1 have been evicted, so a
    // key that ignored case would give 0.
    EXPECT_EQ(embedsFor(u"Query number 5"_s), 1); // the key is the text exactly
    EXPECT_GT(embedder->calls.load(), afterBuild);
}

TEST(BundledSkillEmbeddingIndexStore, withoutAnEmbedderIsBuiltAndEmpty)
{
    BundledSkillEmbeddingIndexStore store(nullptr);
    const QList<BundledSkill> library { skill(u"board-meeting"_s) };
    EXPECT_FALSE(store.status().built);
    // Ranking builds the index on demand, so the status turns to built even though there is
    // nothing to embed with.
    EXPECT_TRUE(store.rank(u"board"_s, library, 5).isEmpty());
    EXPECT_TRUE(store.status().built);
    EXPECT_EQ(store.status().vectorCount, 0);
    EXPECT_EQ(store.similarity(u"board"_s, u"board-meeting"_s, library), std::nullopt);

    // This system has no sentence embedding: the shared store falls back the same way.
    EXPECT_FALSE(NLSkillTextEmbedder::shared()->hasEmbedding());
    EXPECT_FALSE(NLSkillTextEmbedder::shared()->embed(u"board meeting"_s));
    BundledSkillEmbeddingIndexStore::shared().ensureBuilt(library);
    EXPECT_EQ(BundledSkillEmbeddingIndexStore::shared().status().vectorCount, 0);
}

TEST(BundledSkillEmbeddingIndexStore, concurrentCallersWaitForTheOneBuild)
{
    // The index is deliberately not built beforehand, so the threads compete to start the build.
    auto embedder = std::make_shared<CountingEmbedder>();
    BundledSkillEmbeddingIndexStore store(embedder);
    QList<BundledSkill> library;
    for (int i = 0; i < 200; ++i)
        library.append(skill(u"skill-number-%1"_s.arg(i), u"Skill %1 about planning"_s.arg(i)));

    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> rankedEmpty { 0 };
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are waited for below.
        threads.emplace_back(QThread::create([&, t] {
            if (store.rank(u"planning skill %1"_s.arg(t), library, 3).isEmpty())
                ++rankedEmpty;
        }));
        threads.back()->start();
    }
    // The counters are final only after every thread has finished, and a QThread must not be
    // destroyed while it is running.
    for (const auto &thread : threads)
        thread->wait();
    EXPECT_EQ(rankedEmpty.load(), 0); // nobody ranked against a half-built index
    EXPECT_EQ(store.status().vectorCount, 200);
    EXPECT_EQ(embedder->calls.load(), 200 + 4); // one build, one vector per query
}

} // namespace

} // namespace VELMORA_UNITY_ID
