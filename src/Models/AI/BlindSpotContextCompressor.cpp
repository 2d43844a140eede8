/*
 * Picks the passages of a raw text that best fit a goal, a probe and the recent transcript, and
 * packs them into a bullet list of limited length. compress() rejects blank text and hands the
 * rest to an executor, where sourceAwarePack() asks rankedSourceBlocks() for the order and then
 * shares out the space. Ranking removes near repeats first, so they take none of the places in the
 * list.
 */
#include "BlindSpotContextCompressor.h"

#include "Models/MCP/GroundingContextPolicy.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::BlindSpotContextCompressor {

namespace {

constexpr qsizetype compressorRawCap = 10'000;
constexpr qsizetype compressorTranscriptTail = 1'500;
constexpr qsizetype compressorMaxBlocks = 8;

// One surviving block with its sort keys; the index is its place in the source text and settles
// ties.
struct CompressorRankedBlock
{
    qsizetype index = 0;
    int score = 0;
    bool fresh = true;
    QString block;
};

QStringList compressorSortedTerms(const QString &text)
{
    const QSet<QString> terms = GroundingContextPolicy::meaningfulTerms(text);
    QStringList sorted(terms.cbegin(), terms.cend());
    // A QSet has no fixed iteration order, so sorting gives the same list for the same text.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QSet<QString> compressorQueryTerms(const QString &goal, const std::optional<QString> &probe, const QString &transcript)
{
    static const QRegularExpression separator(
        u"[^\\p{L}\\p{M}\\p{N}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    // The spaces keep the last word of one part from merging with the first word of the next. Only
    // the end of the transcript is used, so the query follows what was said last.
    const QString joined
        = goal + u' ' + probe.value_or(QString()) + u' ' + text::suffixCharacters(transcript, compressorTranscriptTail);
    // As a set, it counts a word once however often it was said. Words under three characters are
    // left out.
    QSet<QString> terms;
    for (const QString &word : text::lowercased(joined).split(separator, Qt::SkipEmptyParts))
        if (text::characterCount(word) >= 3)
            terms.insert(word);
    return terms;
}

} // namespace

QStringList rankedSourceBlocks(
    const QString &goal, const std::optional<QString> &probe, const QString &raw, const QString &recentTranscript)
{
    static const QRegularExpression whitespace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression sourceTag(
        u"^\\[workflow:[^]]+\\]\\s*"_s, QRegularExpression::UseUnicodePropertiesOption);

    QStringList kept;
    QList<QStringList> keptTerms;
    // The cap is applied before the split, so the last block may be cut off in the middle.
    for (const QString &piece : text::prefixCharacters(raw, compressorRawCap).split(u"\n\n"_s)) {
        const QString normalized = piece.split(whitespace, Qt::SkipEmptyParts).join(u' ');
        if (normalized.isEmpty())
            continue;
        // The leading tag is removed only for the comparison, so the same passage under two tags
        // counts as a repeat. The kept block still shows its tag.
        QString untagged = normalized;
        if (const QRegularExpressionMatch tag = sourceTag.match(untagged); tag.hasMatch())
            untagged.remove(tag.capturedStart(), tag.capturedLength());
        const QStringList terms = compressorSortedTerms(untagged);
        // The earlier block wins, even if the later repeat is a fresh read and the earlier one is
        // cached.
        if (std::any_of(keptTerms.cbegin(), keptTerms.cend(),
                [&](const QStringList &earlier) { return GroundingContextPolicy::nearDuplicate(terms, earlier); }))
            continue;
        kept.append(normalized);
        keptTerms.append(terms);
    }

    const QSet<QString> queryTerms = compressorQueryTerms(goal, probe, recentTranscript);
    QList<CompressorRankedBlock> ranked;
    ranked.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QString lower = text::lowercased(kept.at(i));
        // Terms are matched as substrings, so "plan" also scores in a block that says "planning".
        // The score is the number of different terms found, not of occurrences.
        const auto score = std::count_if(
            queryTerms.cbegin(), queryTerms.cend(), [&](const QString &term) { return lower.contains(term); });
        // The text "cached " anywhere in the lower-cased block, with its trailing space, marks it
        // as not fresh.
        ranked.append({ i, int(score), !lower.contains(u"cached "_s), kept.at(i) });
    }
    // Freshness only separates equal scores: a cached block with two terms comes before a fresh
    // one with one term.
    std::stable_sort(ranked.begin(), ranked.end(), [](const CompressorRankedBlock &a, const CompressorRankedBlock &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.fresh != b.fresh)
            return a.fresh;
        return a.index < b.index;
    });

    QStringList best;
    for (qsizetype i = 0; i < std::min<qsizetype>(compressorMaxBlocks, ranked.size()); ++i)
        best.append(ranked.at(i).block);
    return best;
}

QString sourceAwarePack(const QString &goal, const std::optional<QString> &probe, const QString &raw,
    const QString &recentTranscript, qsizetype cap)
{
    if (cap < 1)
        return {};
    const QStringList blocks = rankedSourceBlocks(goal, probe, raw, recentTranscript);
    QString result;
    qsizetype remaining = cap;
    qsizetype left = blocks.size();
    for (const QString &block : blocks) {
        const qsizetype separator = result.isEmpty() ? 0 : 1;
        // The line break before a further bullet is paid for first. With a cap of 100 and three
        // blocks the first may use 33; if it takes 10, 89 remain for two, so the next may use 44.
        const qsizetype available = remaining - separator;
        if (available < 0)
            break;
        // An equal share of what is still free, so a short block leaves room for the next ones.
        const qsizetype share = available / left;
        // Fewer free characters than blocks left means a share of zero, and the list ends here.
        if (share == 0)
            break;
        if (const QString clipped = GroundingContextPolicy::clippedAtBoundary(u"- "_s + block, share);
            !clipped.isEmpty()) {
            if (separator)
                result += u'\n';
            result += clipped;
            // The whole result is counted again, so the space left is always measured against the
            // text actually built.
            remaining = std::max<qsizetype>(0, cap - text::characterCount(result));
        }
        // A block that clipped to nothing is counted off as well, which leaves its share to the
        // blocks after it.
        --left;
    }
    return result;
}

Executor &packingExecutor()
{
    // Never destroyed, so a pack that starts during exit never meets a stopped worker.
    static SerialExecutor *const worker = new SerialExecutor(u"blind-spot-packing"_s);
    return *worker;
}

// The texts are taken by value because a coroutine can outlive the caller's own strings while it
// is suspended.
QCoro::Task<std::optional<QString>> compress(TaskContext context, Executor &executor, QString goal,
    std::optional<QString> probe, QString raw, QString recentTranscript)
{
    // Blank text is answered here, before anything is handed to the executor.
    QString trimmed = text::trimmed(raw);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return co_await async::runOn(executor, context,
        [goal = std::move(goal), probe = std::move(probe), trimmed = std::move(trimmed),
            recentTranscript = std::move(recentTranscript)](TaskContext) -> QCoro::Task<std::optional<QString>> {
            co_return sourceAwarePack(goal, probe, trimmed, recentTranscript, packCap);
        });
}

} // namespace velmora::BlindSpotContextCompressor
