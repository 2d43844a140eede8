/*
 * Embeds texts as vectors and uses them to measure how close a query is to each skill of a
 * library. The embedders supply the vectors, from a sentence model or by hashing words, and the
 * store keeps those of the skills by id and those of recent queries in a cache. similarity() and
 * rank() first call ensureBuilt(), copy what they need under the store's lock, release it, and
 * only then embed the query and compute cosines. A store without an embedder counts as built but
 * empty until adoptEmbedder() supplies one.
 */
#include "BundledSkillEmbeddingIndex.h"

#include "AI/BundledSkillRelevance.h"
#include "Platform/SentenceEmbedding.h"
#include "Platform/Text/UnicodeText.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype queryCacheLimit = 32;
// Texts the shared model embeds under one hold of its lock.
constexpr qsizetype textsPerGroup = 32;
// Similarities are widened 32-bit quotients, so the cutoff is 0.05 at that precision: a
// similarity of 0.05 is not kept (0.05f widened is just above the double 0.05).
constexpr double rankCutoff = double(0.05f);

} // namespace

NLSkillTextEmbedder::NLSkillTextEmbedder(const QString &language)
    : m_embedding(SentenceEmbedding::forLanguage(language))
{ }

NLSkillTextEmbedder::NLSkillTextEmbedder(std::unique_ptr<SentenceEmbedding> embedding)
    : m_embedding(std::move(embedding))
{ }

NLSkillTextEmbedder::~NLSkillTextEmbedder() = default;

bool NLSkillTextEmbedder::hasEmbedding() const
{
    QMutexLocker locker(&m_lock);
    return m_embedding != nullptr;
}

bool NLSkillTextEmbedder::adopt(std::unique_ptr<SentenceEmbedding> embedding)
{
    QMutexLocker locker(&m_lock);
    // A model can be set once but not replaced or removed. embedMany() depends on this: it
    // releases the lock after its hasEmbedding() check and uses the pointer again later without a
    // second check.
    if (m_embedding || !embedding)
        return false;
    m_embedding = std::move(embedding);
    return true;
}

const std::shared_ptr<NLSkillTextEmbedder> &NLSkillTextEmbedder::shared()
{
    // The pointer is allocated and not deleted, so it stays valid for code that still runs while
    // static objects are destroyed at exit.
    static const auto *const instance
        = new std::shared_ptr<NLSkillTextEmbedder>(std::make_shared<NLSkillTextEmbedder>(u"en"_s));
    return *instance;
}

std::vector<std::optional<std::vector<float>>> SkillTextEmbedder::embedMany(const QStringList &texts) const
{
    std::vector<std::optional<std::vector<float>>> made;
    made.reserve(size_t(texts.size()));
    for (const QString &text : texts)
        made.push_back(embed(text));
    return made;
}

std::optional<std::vector<float>> NLSkillTextEmbedder::embed(const QString &text) const
{
    // embedMany() returns one entry per text even without a model or for blank text, so front()
    // exists.
    return std::move(embedMany({ text }).front());
}

std::vector<std::optional<std::vector<float>>> NLSkillTextEmbedder::embedMany(const QStringList &texts) const
{
    std::vector<std::optional<std::vector<float>>> made(size_t(texts.size()));
    if (!hasEmbedding())
        return made;
    QStringList given;
    // Maps each text given to the model back to its place in the input. For "", "a", " ", "b" the
    // model gets "a" and "b", and this holds 1 and 3; the other places stay none.
    std::vector<size_t> where;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QString trimmed = text::trimmed(texts[i]);
        if (trimmed.isEmpty())
            continue;
        if (text::characterCount(trimmed) > 2000)
            trimmed = text::prefixCharacters(trimmed, 2000);
        given.append(trimmed);
        where.push_back(size_t(i));
    }
    // Seventy texts go in groups of 32, 32 and 6. The lock is released between groups, which lets
    // another thread's request in. Within a group, vector i belongs to given[first + i].
    for (qsizetype first = 0; first < given.size(); first += textsPerGroup) {
        std::vector<std::optional<std::vector<double>>> vectors;
        {
            QMutexLocker locker(&m_lock);
            vectors = m_embedding->vectors(given.mid(first, textsPerGroup));
        }
        for (size_t i = 0; i < vectors.size(); ++i) {
            const std::optional<std::vector<double>> &vector = vectors[i];
            if (vector && !vector->empty())
                made[where[size_t(first) + i]]
                    = VectorMath::l2Normalize(std::vector<float>(vector->begin(), vector->end()));
        }
    }
    return made;
}

std::optional<std::vector<float>> HashingSkillTextEmbedder::embed(const QString &text) const
{
    const QSet<QString> tokens = BundledSkillRelevance::tokens(text);
    // The check on dimensions also keeps the modulo below from dividing by zero.
    if (tokens.isEmpty() || dimensions < 1)
        return std::nullopt;
    std::vector<float> vector(size_t(dimensions), 0.0f);
    for (const QString &token : tokens) {
        // Unsigned arithmetic makes overflow wrap. "abc" hashes to 193485963, which is odd, so
        // with 8 dimensions it subtracts 1 from bucket 3.
        quint64 hash = 5381;
        for (const char byte : token.toUtf8())
            hash = hash * 33 + quint8(byte);
        // Tokens of opposite sign in one bucket cancel out. If all buckets end at zero,
        // l2Normalize() gives none.
        vector[size_t(hash % quint64(dimensions))] += (hash % 2 == 0) ? 1.0f : -1.0f;
    }
    return VectorMath::l2Normalize(vector);
}

std::optional<std::vector<float>> VectorMath::l2Normalize(const std::vector<float> &vector)
{
    if (vector.empty())
        return std::nullopt;
    float sum = 0;
    for (const float component : vector)
        sum += component * component;
    const float norm = std::sqrt(sum);
    // Written as a negated comparison so that a NaN norm is rejected too; a plain "norm <= 1e-8f"
    // would let it through.
    if (!(norm > 1e-8f))
        return std::nullopt;
    std::vector<float> result;
    result.reserve(vector.size());
    for (const float component : vector)
        result.push_back(component / norm);
    return result;
}

double VectorMath::cosineSimilarity(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.empty() || b.empty() || a.size() != b.size())
        return 0;
    float dot = 0;
    float sa = 0;
    float sb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sa += a[i] * a[i];
        sb += b[i] * b[i];
    }
    // Dividing by both norms means the inputs need not be normalised: (3, 4) and (4, 3) give 24 /
    // (5 * 5) = 0.96.
    const float d = std::sqrt(sa) * std::sqrt(sb);
    return d > 1e-8f ? double(dot / d) : 0.0;
}

QString BundledSkillEmbeddingIndex::documentText(const BundledSkill &skill)
{
    // Id "code-review" with name "Code Review" and description "Finds bugs" gives "Code Review.
    // Finds bugs. code review".
    QStringList parts;
    if (!skill.name.isEmpty())
        parts.append(skill.name);
    if (!skill.description.isEmpty())
        parts.append(skill.description);
    parts.append(QString(skill.id).replace(u'-', u' '));
    return parts.join(u". "_s);
}

BundledSkillEmbeddingIndexStore::BundledSkillEmbeddingIndexStore(std::shared_ptr<const SkillTextEmbedder> embedder)
    : m_embedder(std::move(embedder))
{ }

BundledSkillEmbeddingIndexStore &BundledSkillEmbeddingIndexStore::shared()
{
    // Whether a model is present is checked only when the store is first asked for. Passing none
    // instead of an embedder without a model is what lets adoptEmbedder() accept one later.
    static auto *const store = new BundledSkillEmbeddingIndexStore(
        NLSkillTextEmbedder::shared()->hasEmbedding() ? NLSkillTextEmbedder::shared() : nullptr);
    return *store;
}

void BundledSkillEmbeddingIndexStore::ensureBuilt(const QList<BundledSkill> &library)
{
    std::shared_ptr<const SkillTextEmbedder> embedder;
    {
        std::unique_lock locker(m_lock);
        // A loop, because a wait can end without cause and because another thread may have started
        // a new build before this one gets the lock back.
        while (m_building) {
            if (m_built)
                return;
            m_buildEnded.wait(locker);
        }
        if (m_built)
            return;
        m_building = true;
        // The copied pointer keeps the embedder alive while it is used outside the lock.
        embedder = m_embedder;
    }
    QHash<QString, std::vector<float>> vectors;
    if (embedder) {
        QStringList documents;
        documents.reserve(library.size());
        for (const BundledSkill &skill : library)
            documents.append(BundledSkillEmbeddingIndex::documentText(skill));
        std::vector<std::optional<std::vector<float>>> made = embedder->embedMany(documents);
        vectors.reserve(library.size());
        for (qsizetype i = 0; i < library.size(); ++i) {
            // A skill that could not be embedded gets no entry, so lookups treat it as unknown. If
            // an id occurs twice, the later skill's vector replaces the earlier one.
            if (made[size_t(i)])
                vectors.insert(library[i].id, *std::move(made[size_t(i)]));
        }
    }
    std::unique_lock locker(m_lock);
    if (!m_built) {
        // The vectors, m_built and m_building change under one hold of the lock, so a woken waiter
        // sees a finished index. Without an embedder an empty index is published in the same way.
        m_vectorsByID = std::move(vectors);
        m_built = true;
    }
    m_building = false;
    m_buildEnded.notify_all();
}

std::optional<std::vector<float>> BundledSkillEmbeddingIndexStore::queryVector(
    const QString &query, const SkillTextEmbedder &embedder)
{
    {
        std::unique_lock locker(m_lock);
        const auto cached = m_queryVectors.constFind(query);
        if (cached != m_queryVectors.constEnd())
            return *cached;
    }
    // Embedding runs without the lock, so two threads may embed the same new query at once. A
    // failure is not cached and is tried again next time.
    std::optional<std::vector<float>> vector = embedder.embed(query);
    if (!vector)
        return std::nullopt;
    std::unique_lock locker(m_lock);
    // The thread that comes second must not append the query again: a repeated entry in
    // m_queryOrder would later evict a vector too early.
    if (m_queryVectors.contains(query))
        return vector;
    m_queryVectors.insert(query, *vector);
    m_queryOrder.append(query);
    // A cache hit does not move a query back in the order, so the 33rd distinct query evicts the
    // first one stored, however often that was used.
    while (m_queryOrder.size() > queryCacheLimit)
        m_queryVectors.remove(m_queryOrder.takeFirst());
    return vector;
}

std::optional<double> BundledSkillEmbeddingIndexStore::similarity(
    const QString &query, const QString &skillID, const QList<BundledSkill> &library)
{
    ensureBuilt(library);
    std::vector<float> skillVector;
    std::shared_ptr<const SkillTextEmbedder> embedder;
    {
        std::unique_lock locker(m_lock);
        const auto found = m_vectorsByID.constFind(skillID);
        if (found == m_vectorsByID.constEnd() || !m_embedder)
            return std::nullopt;
        // Copied because the iterator must not be used once the lock is released.
        skillVector = *found;
        embedder = m_embedder;
    }
    const std::optional<std::vector<float>> vector = queryVector(query, *embedder);
    if (!vector)
        return std::nullopt;
    return VectorMath::cosineSimilarity(*vector, skillVector);
}

QList<BundledSkillEmbeddingIndexStore::Hit> BundledSkillEmbeddingIndexStore::rank(
    const QString &query, const QList<BundledSkill> &library, qsizetype limit)
{
    ensureBuilt(library);
    QHash<QString, std::vector<float>> vectors;
    std::shared_ptr<const SkillTextEmbedder> embedder;
    {
        std::unique_lock locker(m_lock);
        vectors = m_vectorsByID; // implicitly shared: no copy of the vectors
        embedder = m_embedder;
    }
    if (!embedder || vectors.isEmpty())
        return {};
    const std::optional<std::vector<float>> queryVector = this->queryVector(query, *embedder);
    if (!queryVector || queryVector->empty())
        return {};
    QList<Hit> hits;
    hits.reserve(std::min(2 * limit, library.size()));
    for (const BundledSkill &skill : library) {
        const auto found = vectors.constFind(skill.id);
        if (found == vectors.constEnd() || found->size() != queryVector->size())
            continue;
        const double similarity = VectorMath::cosineSimilarity(*queryVector, *found);
        if (similarity > rankCutoff)
            hits.append(Hit { skill, similarity });
    }
    // Skills with equal scores keep their library order.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.score > b.score; });
    // A negative limit passes this test as well and is raised to 0, which empties the list.
    if (hits.size() > limit)
        hits.resize(std::max<qsizetype>(limit, 0));
    return hits;
}

BundledSkillEmbeddingIndexStore::Status BundledSkillEmbeddingIndexStore::status() const
{
    std::unique_lock locker(m_lock);
    return Status { m_built, m_vectorsByID.size() };
}

bool BundledSkillEmbeddingIndexStore::adoptEmbedder(std::shared_ptr<const SkillTextEmbedder> embedder)
{
    std::unique_lock locker(m_lock);
    // A build without an embedder ends at once; the one after it is to use this embedder.
    m_buildEnded.wait(locker, [this] { return !m_building; });
    if (m_embedder || !embedder)
        return false;
    m_embedder = std::move(embedder);
    // Only an empty index is reopened, so existing vectors are kept. Cached queries need no
    // clearing: they are embedded only through m_embedder, which was none until now.
    if (m_built && m_vectorsByID.isEmpty())
        m_built = false;
    return true;
}

} // namespace velmora
