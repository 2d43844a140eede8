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

const QSet<QString> &boilerplateTerms()
{
    static const QSet<QString> terms { u"a"_s, u"an"_s, u"and"_s, u"are"_s, u"as"_s, u"at"_s, u"be"_s, u"brainstorm"_s,
        u"by"_s, u"call"_s, u"can"_s, u"for"_s, u"from"_s, u"help"_s, u"how"_s, u"in"_s, u"is"_s, u"it"_s, u"meeting"_s,
        u"of"_s, u"on"_s, u"or"_s, u"please"_s, u"summary"_s, u"that"_s, u"the"_s, u"this"_s, u"to"_s, u"we"_s,
        u"what"_s, u"with"_s, u"you"_s, u"your"_s };
    return terms;
}

bool allDigits(const QString &token)
{
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.isDigit(); });
}

// A piece with letters and digits (Q3, ABC-123), or of three or more characters whose letters
// are all capitals (a piece without letters counts too: 2024, $500).
bool containsConcreteIdentifier(const QString &text)
{
    static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    for (QString piece : text.split(space, Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && piece.at(start).isPunct())
            ++start;
        while (end > start && piece.at(end - 1).isPunct())
            --end;
        piece = piece.mid(start, end - start);
        const bool letters = std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.isLetter(); });
        const bool digits = std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.isDigit(); });
        if (letters && digits)
            return true;
        const bool capitals
            = std::all_of(piece.cbegin(), piece.cend(), [](QChar c) { return !c.isLetter() || c.isUpper(); });
        if (text::characterCount(piece) >= 3 && capitals)
            return true;
    }
    return false;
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

QSet<QString> GroundingContextPolicy::meaningfulTerms(const QString &text)
{
    static const QRegularExpression separator(
        u"[^\\p{L}\\p{M}\\p{N}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> terms;
    for (QString token : text::folded(text).split(separator, Qt::SkipEmptyParts)) {
        if (!boilerplateTerms().contains(token)) {
            const qsizetype length = text::characterCount(token);
            if (length > 4 && token.endsWith(u"ies"_s))
                token = token.chopped(3) + u"y"_s;
            else if (length >= 4 && token.endsWith(u's') && !token.endsWith(u"ss"_s) && !token.endsWith(u"is"_s)
                && !token.endsWith(u"us"_s))
                token.chop(1);
        }
        if (text::characterCount(token) <= 1 && !allDigits(token))
            continue;
        if (boilerplateTerms().contains(token))
            continue;
        terms.insert(token);
    }
    return terms;
}

bool GroundingContextPolicy::nearDuplicate(const QStringList &a, const QStringList &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QSet<QString> left(a.cbegin(), a.cend());
    const QSet<QString> right(b.cbegin(), b.cend());
    if (left == right)
        return true;
    const auto withDigits = [](const QSet<QString> &terms) {
        QSet<QString> kept;
        for (const QString &term : terms)
            if (std::any_of(term.cbegin(), term.cend(), [](QChar c) { return c.isDigit(); }))
                kept.insert(term);
        return kept;
    };
    if (withDigits(left) != withDigits(right) || left.size() < 4 || right.size() < 4)
        return false;
    const qsizetype common = QSet<QString>(left).intersect(right).size();
    const qsizetype all = QSet<QString>(left).unite(right).size();
    return double(common) / double(all) >= 0.78;
}

namespace {

QString policyCollapsedWhitespace(const QString &text)
{
    static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return text.split(space, Qt::SkipEmptyParts).join(u' ');
}

// The end of `text` of at most `cap` characters, starting after a cut word.
QString policyTailAtWord(const QString &text, qsizetype cap)
{
    if (cap < 1)
        return {};
    if (text::characterCount(text) <= cap)
        return text;
    QString tail = text::suffixCharacters(text, cap);
    const QString before = text::prefixCharacters(text, text::characterCount(text) - cap);
    if (!before.isEmpty() && !before.back().isSpace() && !tail.front().isSpace()) {
        const qsizetype space = tail.indexOf(u' ');
        if (space >= 0)
            tail = tail.mid(space + 1);
    }
    return text::trimmed(tail);
}

} // namespace

QString GroundingContextPolicy::backgroundQuery(
    const QString &goal, const QString &recentTranscript, qsizetype maxChars)
{
    if (maxChars < 1)
        return {};
    const QString goalText = policyCollapsedWhitespace(goal);
    const QString transcript = policyCollapsedWhitespace(text::suffixCharacters(recentTranscript, 600));
    if (goalText.isEmpty())
        return policyTailAtWord(transcript, maxChars);
    if (transcript.isEmpty())
        return clippedAtBoundary(goalText, maxChars);
    const QString head = clippedAtBoundary(goalText, std::clamp<qsizetype>(maxChars / 2, 1, 110));
    static const QString joint = u" — now: "_s;
    const QString tail
        = policyTailAtWord(transcript, maxChars - text::characterCount(head) - text::characterCount(joint));
    return tail.isEmpty() ? head : head + joint + tail;
}

QString GroundingContextPolicy::clippedAtBoundary(const QString &text, qsizetype cap)
{
    if (cap < 1)
        return {};
    if (text::characterCount(text) <= cap)
        return text;
    if (cap == 1)
        return u"…"_s;
    QString cut = text::prefixCharacters(text, cap - 1);
    for (qsizetype at = cut.size() - 1; at > 0; --at) {
        if (cut.at(at).isSpace()) {
            if (!text::isBlank(cut.left(at)))
                cut.truncate(at);
            break;
        }
    }
    return text::trimmed(cut) + u"…"_s;
}

bool GroundingContextPolicy::retrievalIsWorthwhile(const QString &query)
{
    const QString trimmed = text::trimmed(query);
    if (trimmed.isEmpty())
        return false;
    return containsConcreteIdentifier(trimmed) || !meaningfulTerms(trimmed).isEmpty();
}

QList<GroundingContextPolicy::SourceCandidate> GroundingContextPolicy::selectSources(
    const QList<SourceCandidate> &candidates, const QString &query, std::optional<int> requestedLimit)
{
    const int limit = requestedLimit.value_or(defaultSelectedSources);
    if (limit < 1 || !retrievalIsWorthwhile(query))
        return {};
    const CallTheme theme = CallTheme::infer(query, QString(), std::nullopt);
    const QSet<QString> queryTerms = meaningfulTerms(query);
    struct Ranked
    {
        bool themeMatch;
        bool idMatch;
        qsizetype overlap;
        qsizetype index;
    };
    std::vector<Ranked> ranked;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const SourceCandidate &candidate = candidates[i];
        ranked.push_back({ candidate.strongFor.contains(theme), queryTerms.contains(candidate.id.toLower()),
            (meaningfulTerms(candidate.searchableText) & queryTerms).size(), i });
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.themeMatch != b.themeMatch)
            return a.themeMatch;
        if (a.idMatch != b.idMatch)
            return a.idMatch;
        return a.overlap > b.overlap;
    });
    QList<SourceCandidate> selected;
    for (const Ranked &entry : ranked) {
        if (selected.size() == limit)
            break;
        selected.append(candidates[entry.index]);
    }
    return selected;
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
