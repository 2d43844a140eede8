#pragma once

#include "Models/AI/BundledSkill.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class SentenceEmbedding;

// Turns a text into an L2-normalised vector, or none when it cannot. Usable from any thread.
class SkillTextEmbedder
{
public:
    virtual ~SkillTextEmbedder() = default;
    virtual std::optional<std::vector<float>> embed(const QString &text) const = 0;
    // Each text's embed(), in order; an embedder over a model embeds them together.
    virtual std::vector<std::optional<std::vector<float>>> embedMany(const QStringList &texts) const;
};

// The English sentence embedding (the downloaded model on Linux, once it is installed), one
// request at a time.
class NLSkillTextEmbedder final : public SkillTextEmbedder
{
public:
    explicit NLSkillTextEmbedder(const QString &language);
    // Over a model of the caller's (none: no embedding).
    explicit NLSkillTextEmbedder(std::unique_ptr<SentenceEmbedding> embedding);
    ~NLSkillTextEmbedder() override;
    Q_DISABLE_COPY_MOVE(NLSkillTextEmbedder)

    // Made once for English, never released.
    static const std::shared_ptr<NLSkillTextEmbedder> &shared();

    bool hasEmbedding() const;
    // Takes a model that was installed after this embedder was made; false (and the model is
    // dropped) when it has one already.
    bool adopt(std::unique_ptr<SentenceEmbedding> embedding);
    // Blank text and no model give none; at most the first 2,000 characters are embedded.
    std::optional<std::vector<float>> embed(const QString &text) const override;
    // The texts through the model together, a few dozen at a time: another request waits for one
    // group, not for all of them.
    std::vector<std::optional<std::vector<float>>> embedMany(const QStringList &texts) const override;

private:
    std::unique_ptr<SentenceEmbedding> m_embedding;
    mutable QMutex m_lock;
};

// A model-free embedder: the text's word tokens hashed (djb2) into `dimensions` signed buckets.
class HashingSkillTextEmbedder final : public SkillTextEmbedder
{
public:
    explicit HashingSkillTextEmbedder(int dimensions)
        : dimensions(dimensions)
    { }
    std::optional<std::vector<float>> embed(const QString &text) const override;

    int dimensions;
};

namespace VectorMath {
// None for an empty vector or one whose norm is not above 1e-8.
std::optional<std::vector<float>> l2Normalize(const std::vector<float> &vector);
// 0 for empty vectors, different lengths or a vanishing norm product.
double cosineSimilarity(const std::vector<float> &a, const std::vector<float> &b);
} // namespace VectorMath

namespace BundledSkillEmbeddingIndex {
// Name, description (each when not empty) and the id with hyphens read as spaces, joined by ". ".
QString documentText(const BundledSkill &skill);
} // namespace BundledSkillEmbeddingIndex

// One vector per skill, built once from the first library asked for, and the vectors of the 32
// most recent distinct queries (first in, first out). Every field is guarded by one lock that is
// never held while embedding. Safe from any thread; callers of ensureBuilt() during a build wait.
class BundledSkillEmbeddingIndexStore final
{
public:
    // A store over `embedder`; none keeps the index empty.
    explicit BundledSkillEmbeddingIndexStore(std::shared_ptr<const SkillTextEmbedder> embedder);
    Q_DISABLE_COPY_MOVE(BundledSkillEmbeddingIndexStore)

    // The process-wide store over the shared sentence embedding (when its model is installed, or once
    // it is adopted); never released.
    static BundledSkillEmbeddingIndexStore &shared();

    struct Hit
    {
        BundledSkill skill;
        double score = 0;
    };
    struct Status
    {
        bool built = false;
        qsizetype vectorCount = 0;
    };

    // Builds the index once per store; later libraries neither rebuild nor extend it.
    void ensureBuilt(const QList<BundledSkill> &library);
    // The cosine similarity of the query and the skill; none without a skill vector, an embedder
    // or a query vector.
    std::optional<double> similarity(const QString &query, const QString &skillID, const QList<BundledSkill> &library);
    // The library's skills most similar to the query (above 0.05), best first, at most `limit`.
    QList<Hit> rank(const QString &query, const QList<BundledSkill> &library, qsizetype limit);
    // Whether the index is built and how many vectors it holds, read under the lock.
    Status status() const;
    // An embedder for a store made without one (the model came down after launch): an index
    // built empty for want of it is built again by the next ensureBuilt(). False, changing
    // nothing, when the store has an embedder already.
    bool adoptEmbedder(std::shared_ptr<const SkillTextEmbedder> embedder);

private:
    std::optional<std::vector<float>> queryVector(const QString &query, const SkillTextEmbedder &embedder);

    // Standard primitives rather than Qt's: a wait must release the lock where the thread
    // sanitizer can see it.
    mutable std::mutex m_lock;
    std::condition_variable m_buildEnded;
    std::shared_ptr<const SkillTextEmbedder> m_embedder;
    QHash<QString, std::vector<float>> m_vectorsByID;
    bool m_built = false;
    bool m_building = false;
    QHash<QString, std::vector<float>> m_queryVectors;
    QStringList m_queryOrder;
};

} // namespace velmora
