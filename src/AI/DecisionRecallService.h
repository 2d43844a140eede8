#pragma once

// What earlier calls said about a subject: a lexical shortlist of saved calls, a lexical
// pre-selection of a few passages in each, and those passages scored by embedding similarity plus
// half the share of query words they hold. At most one excerpt per call. Pure but for the
// embedders; main thread.

#include "AI/BundledSkillEmbeddingIndex.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace velmora {

struct SavedSession;

// English text to the sentence embedder; any other language, and whatever it cannot embed, to
// the hashing one.
class RecallEmbedder final : public SkillTextEmbedder
{
public:
    RecallEmbedder(std::shared_ptr<const SkillTextEmbedder> primary, std::shared_ptr<const SkillTextEmbedder> fallback);
    // The shared English sentence embedding (once its model is installed) over 64 hashing dimensions.
    static const RecallEmbedder &production();

    // No dominant language, or English.
    static bool usesPrimary(const QString &text);
    std::optional<std::vector<float>> embed(const QString &text) const override;
    // The English texts to the primary together, then what it left to the fallback.
    std::vector<std::optional<std::vector<float>>> embedMany(const QStringList &texts) const override;

private:
    std::shared_ptr<const SkillTextEmbedder> m_primary;
    std::shared_ptr<const SkillTextEmbedder> m_fallback;
};

namespace DecisionRecallService {

struct RecallHit
{
    enum class Kind { digest, transcript, exchange };

    QUuid sessionID;
    QString sessionTitle;
    QDateTime startedAt;
    Kind kind = Kind::transcript;
    QString excerpt;
    double score = 0;

    bool operator==(const RecallHit &) const = default;
};

QString rawValue(RecallHit::Kind kind);
std::optional<RecallHit::Kind> kindFromRawValue(const QString &raw);

// Which material of a call recall may read: everything, or the transcript alone.
enum class EvidenceScope { all, transcriptOnly };

// Best first, at most `limit`, one per call; passages must score above 0.18.
QList<RecallHit> recall(const QString &query, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder,
    qsizetype limit, EvidenceScope scope);

// Lower-cased words of three or more characters, split at anything but letters and numbers,
// without the recall stopwords.
QSet<QString> tokens(const QString &text);

// One candidate passage of a call; exposed for the tests.
struct Unit
{
    RecallHit::Kind kind;
    QString text;
    QSet<QString> tokens;
};
QList<Unit> units(const SavedSession &session, EvidenceScope scope);
QList<const SavedSession *> shortlist(const QString &query, const QList<SavedSession> &sessions, EvidenceScope scope);

} // namespace DecisionRecallService

} // namespace velmora
