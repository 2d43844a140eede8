#include "GroundingContextPolicy.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QSet<QString> foldedWords(const QString &text)
{
    static const QRegularExpression word(u"[\\p{L}\\p{M}\\p{N}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> words;
    for (auto it = word.globalMatch(text::folded(text)); it.hasNext();)
        words.insert(it.next().captured());
    return words;
}

// Repeats compare folded, with runs of white space as one space.
QString repeatKey(const QString &text)
{
    static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString key = text::folded(text);
    key.replace(space, u" "_s);
    return key;
}

struct Candidate
{
    GroundingSnippet snippet;
    int score = 0;
    qsizetype index = 0;
};

} // namespace

QList<GroundingSnippet> GroundingContextPolicy::optimizedSnippets(const QList<GroundingSnippet> &snippets,
    const QString &query, std::optional<int> characterLimit, std::optional<int> sourceLimit)
{
    const int characters = characterLimit.value_or(defaultCharacterLimit);
    const int sources = sourceLimit.value_or(defaultSourceLimit);
    if (characters <= 0 || sources <= 0)
        return {};

    QSet<QString> queryWords;
    for (const QString &word : foldedWords(query)) {
        if (text::characterCount(word) >= 2)
            queryWords.insert(word);
    }

    std::vector<Candidate> candidates;
    for (qsizetype i = 0; i < snippets.size(); ++i) {
        GroundingSnippet snippet = snippets[i];
        snippet.text = text::trimmed(snippet.text);
        if (snippet.text.isEmpty())
            continue;
        const QSet<QString> words
            = foldedWords(snippet.text + u"\n"_s + snippet.readFor.value_or(QString()) + u"\n"_s + snippet.serverName);
        int score = 0;
        for (const QString &word : queryWords)
            score += words.contains(word) ? 1 : 0;
        candidates.push_back({ std::move(snippet), score, i });
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return !a.snippet.staleAge && b.snippet.staleAge;
    });

    const qsizetype affordable = std::max(1, characters / minimumCharactersPerSource);
    const qsizetype wanted = std::min<qsizetype>(sources, affordable);
    QList<GroundingSnippet> kept;
    QSet<QString> seen;
    for (const Candidate &candidate : candidates) {
        if (kept.size() >= wanted)
            break;
        const QString key = repeatKey(candidate.snippet.text);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(candidate.snippet);
    }

    // Share the budget out: shortest texts first, each taking what it needs up to an even share
    // of what is left.
    std::vector<qsizetype> order(size_t(kept.size()));
    std::iota(order.begin(), order.end(), 0);
    std::vector<qsizetype> lengths(size_t(kept.size()));
    for (qsizetype i = 0; i < kept.size(); ++i)
        lengths[size_t(i)] = text::characterCount(kept[i].text);
    std::stable_sort(
        order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return lengths[size_t(a)] < lengths[size_t(b)]; });
    qsizetype remaining = characters;
    for (size_t position = 0; position < order.size(); ++position) {
        const qsizetype i = order[position];
        const qsizetype share = remaining / qsizetype(order.size() - position);
        const qsizetype length = lengths[size_t(i)];
        if (length <= share) {
            remaining -= length;
            continue;
        }
        GroundingSnippet &snippet = kept[i];
        snippet.text = share >= 2 ? text::trimmed(text::prefixCharacters(snippet.text, share - 1)) + u"…"_s
                                  : text::prefixCharacters(snippet.text, share);
        remaining -= share;
    }
    kept.removeIf([](const GroundingSnippet &snippet) { return snippet.text.isEmpty(); });
    return kept;
}

GroundingContextPolicy::SourceSlotPlan GroundingContextPolicy::sourceSlotPlan(
    int totalLimit, int ledgerResults, int connectorResults)
{
    const int total = std::max(0, totalLimit);
    SourceSlotPlan plan;
    plan.ledger = std::min(std::max(0, ledgerResults), total);
    plan.afterLedger = total - plan.ledger;
    plan.remainder = plan.afterLedger - std::clamp(connectorResults, 0, plan.afterLedger);
    return plan;
}

GroundingContextPolicy::DirectSlotPlan GroundingContextPolicy::directProviderSlots(
    int remainder, int googleServices, int microsoftServices)
{
    const int google = std::max(0, googleServices);
    const int microsoft = std::max(0, microsoftServices);
    if (remainder < 1 || google + microsoft < 1)
        return {};
    DirectSlotPlan plan;
    plan.google = std::min(remainder - std::min(remainder / 2, microsoft), google);
    plan.microsoft = std::min(remainder - plan.google, microsoft);
    return plan;
}

QString GroundingContextPolicy::canonicalQuery(const QString &text)
{
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString canonical = text::lowercased(text.normalized(QString::NormalizationForm_C));
    canonical.replace(spaces, u" "_s);
    canonical = text::trimmed(canonical);
    static const QString endPunctuation = u".,;:!?"_s;
    qsizetype start = 0;
    qsizetype end = canonical.size();
    while (start < end && endPunctuation.contains(canonical.at(start)))
        ++start;
    while (end > start && endPunctuation.contains(canonical.at(end - 1)))
        --end;
    return canonical.mid(start, end - start);
}

} // namespace velmora
