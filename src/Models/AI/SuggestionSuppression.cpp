/*
 * Filters a batch of candidate cards against those already listed by comparing the significant
 * words of their titles. The pool of word sets starts with the existing cards and grows with each
 * candidate kept, so an earlier candidate can suppress a later one and the input order matters.
 */
#include "Models/AI/SuggestionSuppression.h"

#include "Models/AI/ReflectionCritics.h"
#include "Platform/Text/UnicodeText.h"

#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

constexpr double suppressionSimilarity = 0.6;
constexpr qsizetype suppressionMinimumWords = 3;

// Pool cards with a blank title never suppress; none is kept for them.
std::optional<QSet<QString>> suppressionWords(const Suggestion &card)
{
    const QString title = text::trimmed(card.title);
    if (title.isEmpty())
        return std::nullopt;
    return ReflectionCritics::significantWords(title);
}

// Shared words are divided by the size of the union. Two titles of four words with three in common
// have a union of five, and 3/5 just reaches the threshold. Empty sets match nothing, which also
// avoids dividing by zero.
bool suppressionNearDuplicate(const QSet<QString> &candidate, const QSet<QString> &pool)
{
    if (candidate.isEmpty() || pool.isEmpty())
        return false;
    const qsizetype shared
        = std::count_if(candidate.cbegin(), candidate.cend(), [&](const QString &word) { return pool.contains(word); });
    const qsizetype united = candidate.size() + pool.size() - shared;
    return double(shared) / double(united) >= suppressionSimilarity;
}

} // namespace

QList<Suggestion> SuggestionSuppression::filter(const QList<Suggestion> &candidates, const QList<Suggestion> &existing)
{
    QList<QSet<QString>> pool;
    for (const Suggestion &card : existing)
        if (const std::optional<QSet<QString>> words = suppressionWords(card))
            pool.append(*words);
    QList<Suggestion> kept;
    for (const Suggestion &candidate : candidates) {
        const std::optional<QSet<QString>> words = suppressionWords(candidate);
        // Titles this short give too little to compare, so they are kept without a check. Their
        // words still join the pool, but a blank title adds nothing.
        if (!words || words->size() < suppressionMinimumWords) {
            kept.append(candidate);
            if (words)
                pool.append(*words);
            continue;
        }
        const bool duplicate = std::any_of(pool.cbegin(), pool.cend(),
            [&](const QSet<QString> &other) { return suppressionNearDuplicate(*words, other); });
        if (duplicate)
            continue;
        kept.append(candidate);
        pool.append(*words);
    }
    return kept;
}

} // namespace velmora
