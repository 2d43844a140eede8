#pragma once

#include "Models/AI/BundledSkill.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

class BundledSkillEmbeddingIndexStore;

// Which skills fit a prompt: by sentence embeddings when the index has vectors, else by shared
// words, with the prompt's preferred skills first and a language filter in front of both.
// Stateless; safe from any thread.
namespace BundledSkillRelevance {

struct Context
{
    QString promptID;
    QString query; // empty when there is none
    std::optional<QString> language; // the pinned language setting: a code, "auto" or "multi"
};

struct Ranked
{
    BundledSkill skill;
    double score = 0;
};

// Prompt id → keywords that widen the query for that prompt.
const QHash<QString, QStringList> &promptKeywords();

// The admitted skills of `library`, best first (not cut to a length). Ranks by the shared index.
QList<Ranked> rank(const Context &context, const QStringList &preferredIDs, const QList<BundledSkill> &library);
// The same over a given index.
QList<Ranked> rank(const Context &context, const QStringList &preferredIDs, const QList<BundledSkill> &library,
    BundledSkillEmbeddingIndexStore &index);

// Lower-cased maximal runs of letters and numbers, of at least 3 characters.
QSet<QString> tokens(const QString &text);
// The word score of a skill for the query tokens, with its preferred rank when it has one.
double score(const BundledSkill &skill, const QSet<QString> &queryTokens, std::optional<qsizetype> preferredRank);
// Prompt id (hyphens as spaces), its keywords and the trimmed query, joined by ". ".
QString embeddingQueryText(const Context &context);

} // namespace BundledSkillRelevance

} // namespace velmora
