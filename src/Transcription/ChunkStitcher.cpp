#include "Transcription/ChunkStitcher.h"

#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct Word
{
    QString normalized;
    qsizetype endOffset = 0;
};

char32_t scalarAt(const QString &text, qsizetype i, qsizetype &width)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
    }
    width = 1;
    return char32_t(text.at(i).unicode());
}

QList<Word> words(const QString &text)
{
    QList<Word> result;
    QString current;
    qsizetype end = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        const char32_t scalar = scalarAt(text, i, width);
        if (QChar::isLetterOrNumber(scalar)) {
            current += text.mid(i, width);
            end = i + width;
        } else if (!current.isEmpty()) {
            result.append({ text::lowercased(current), end });
            current.clear();
        }
        i += width;
    }
    if (!current.isEmpty())
        result.append({ text::lowercased(current), end });
    return result;
}

// Whether word i of the previous text's last k0 words matches word j of the next text's first k0
// words, decided once for every pair: each run length compares subsets of the same pairs.
class MatchTable
{
public:
    MatchTable(const QList<Word> &tail, const QList<Word> &head)
        : m_columns(head.size())
        , m_matches(size_t(tail.size() * head.size()))
    {
        QStringList tailCharacters, headCharacters;
        for (const Word &word : tail)
            tailCharacters.append(TranscriptDeduplicator::normalizedCharacters(word.normalized));
        for (const Word &word : head)
            headCharacters.append(TranscriptDeduplicator::normalizedCharacters(word.normalized));
        for (qsizetype i = 0; i < tail.size(); ++i)
            for (qsizetype j = 0; j < head.size(); ++j)
                m_matches[size_t(i * m_columns + j)]
                    = wordsMatch(tail[i].normalized, head[j].normalized, tailCharacters[i], headCharacters[j]);
        m_exact.resize(m_matches.size());
        for (qsizetype i = 0; i < tail.size(); ++i)
            for (qsizetype j = 0; j < head.size(); ++j)
                m_exact[size_t(i * m_columns + j)] = tail[i].normalized == head[j].normalized;
    }
    bool matches(qsizetype i, qsizetype j) const { return m_matches[size_t(i * m_columns + j)]; }
    // Spelled the same, not only alike ("third" and "thirty" match, but not exactly).
    bool exactly(qsizetype i, qsizetype j) const { return m_exact[size_t(i * m_columns + j)]; }

private:
    static bool wordsMatch(const QString &a, const QString &b, const QString &na, const QString &nb)
    {
        if (a == b)
            return true;
        if (na.size() >= 3 && nb.size() >= 3)
            return TranscriptDeduplicator::characterSimilarity(na, nb) >= 0.72;
        return na == nb;
    }

    qsizetype m_columns;
    std::vector<bool> m_matches, m_exact;
};

// How the last k words of the tail and the first k of the head align: their common subsequence's
// length, and the first word of the head in it (of the alignments that long, the one that lies
// earliest in the head).
struct Alignment
{
    qsizetype matched = 0;
    qsizetype firstHeadWord = -1;
    // The last pair spelled the same: its word in the last k of the tail and in the head. Words
    // only alike after it were heard otherwise by the two chunks.
    qsizetype lastTailWord = -1, lastHeadWord = -1;
    double agreement(qsizetype k) const { return k > 0 ? double(matched) / double(k) : 0; }
};

Alignment aligned(const MatchTable &table, qsizetype tailSize, qsizetype k)
{
    if (k <= 0)
        return {};
    const qsizetype offset = tailSize - k;
    std::vector<int> cells(size_t((k + 1) * (k + 1)), 0);
    const auto cell = [&](qsizetype i, qsizetype j) -> int & { return cells[size_t(i * (k + 1) + j)]; };
    for (qsizetype i = 1; i <= k; ++i)
        for (qsizetype j = 1; j <= k; ++j)
            cell(i, j) = table.matches(offset + i - 1, j - 1) ? cell(i - 1, j - 1) + 1
                                                              : std::max(cell(i - 1, j), cell(i, j - 1));
    Alignment result { cell(k, k), -1 };
    for (qsizetype i = k, j = k; i > 0 && j > 0;) {
        if (cell(i, j - 1) == cell(i, j)) {
            --j;
        } else if (cell(i - 1, j) == cell(i, j)) {
            --i;
        } else {
            if (result.lastHeadWord < 0 && table.exactly(offset + i - 1, j - 1)) {
                result.lastTailWord = i - 1;
                result.lastHeadWord = j - 1;
            }
            result.firstHeadWord = j - 1;
            --i;
            --j;
        }
    }
    return result;
}

bool isWordCharacter(const QString &text, qsizetype i, qsizetype &width)
{
    return QChar::isLetterOrNumber(scalarAt(text, i, width));
}

// The marks after the text's last word ("%." of "by 30%."), or the whole text when it has no word.
QString trailingMarks(const QString &text, const QList<Word> &textWords)
{
    return text::trimmed(textWords.isEmpty() ? text : text.mid(textWords.last().endOffset));
}

// Where the marks attached to the end of a word (up to the next space) stop, when they hold no
// letter or number: the rest of "30%." after "30".
qsizetype attachedMarksEnd(const QString &text, qsizetype from)
{
    qsizetype i = from;
    while (i < text.size() && !text.at(i).isSpace()) {
        qsizetype width = 1;
        if (isWordCharacter(text, i, width))
            return from;
        i += width;
    }
    return i;
}

// The text from `start` on, without the stranded marks and spaces it would open with. Marks still
// attached to the overlap's last word ("%." of "30%.") go too when the previous text ended on them.
QString remainderFrom(const QString &text, qsizetype start, const QString &previousMarks)
{
    static const QString stranded = u".,;:!?)]}"_s;
    const qsizetype marksEnd = attachedMarksEnd(text, start);
    if (marksEnd > start && previousMarks.startsWith(text.mid(start, marksEnd - start)))
        start = marksEnd;
    while (start < text.size() && (text.at(start).isSpace() || stranded.contains(text.at(start))))
        ++start;
    return text::trimmed(text.mid(start));
}

QString remainder(const QString &text, qsizetype k, const QList<Word> &textWords, const QString &previousMarks)
{
    if (k < 1 || k > textWords.size())
        return text;
    return remainderFrom(text, textWords[k - 1].endOffset, previousMarks);
}

bool sameWords(const QList<Word> &p, qsizetype pFrom, const QList<Word> &n, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (p[pFrom + i].normalized != n[i].normalized)
            return false;
    return true;
}

} // namespace

namespace {

ChunkStitcher::Seamed joined(const QString &previous, const QString &next, ChunkStitcher::Seam seam, bool retracting)
{
    using Seam = ChunkStitcher::Seam;
    const QList<Word> p = words(previous);
    const QList<Word> n = words(next);
    const QString previousMarks = trailingMarks(previous, p);
    if (previousMarks.isEmpty() && p.isEmpty())
        return { next };
    // The next text opens on marks alone ("%." after "by 30%."): the seam cut them off their word.
    qsizetype firstCharacter = 0;
    while (firstCharacter < next.size() && next.at(firstCharacter).isSpace())
        ++firstCharacter;
    if (const qsizetype marksEnd = attachedMarksEnd(next, firstCharacter); marksEnd > firstCharacter
        && !previousMarks.isEmpty() && previousMarks.startsWith(next.mid(firstCharacter, marksEnd - firstCharacter)))
        return { remainderFrom(next, marksEnd, {}) };
    if (p.isEmpty() || n.isEmpty())
        return { next };
    const qsizetype k0 = std::min({ p.size(), n.size(), qsizetype(24) });
    for (qsizetype k = k0; k >= 2; --k)
        if (sameWords(p, p.size() - k, n, k))
            return { remainder(next, k, n, previousMarks) };
    std::optional<Alignment> best;
    std::optional<Alignment> reheard; // of shared audio, heard again however differently
    qsizetype bestLength = 0, reheardLength = 0;
    double bestAgreement = -1, reheardAgreement = -1;
    if (k0 >= 3) {
        const MatchTable table(p.mid(p.size() - k0), n.mid(0, k0));
        for (qsizetype k = k0; k >= 3; --k) {
            const Alignment alignment = aligned(table, k0, k);
            const double value = alignment.agreement(k);
            const bool candidate = k >= 4 ? value >= 0.65 : value >= 0.999;
            // Walking down from the largest k, a strictly better agreement is needed to replace.
            if (candidate && value > bestAgreement) {
                best = alignment;
                bestLength = k;
                bestAgreement = value;
            }
            // Heard again from the next text's opening: a match further in is a word said again.
            if (k >= 4 && alignment.matched >= 2 && alignment.firstHeadWord <= 1 && value >= 0.5
                && value > reheardAgreement) {
                reheard = alignment;
                reheardLength = k;
                reheardAgreement = value;
            }
        }
    }
    // Audio both chunks hold is kept once, even heard again with less agreement.
    if (!best && seam == Seam::sharesAudio) {
        best = reheard;
        bestLength = reheardLength;
    }
    if (best) {
        // Past the last agreed word the previous chunk heard the audio at its cut; the next one,
        // when it goes on past as many words, heard it with speech on both sides.
        const qsizetype cutWords = bestLength - 1 - best->lastTailWord;
        const qsizetype laterWords = n.size() - 1 - best->lastHeadWord;
        if (retracting && seam == Seam::sharesAudio && best->lastHeadWord >= 0 && cutWords > 0 && laterWords > cutWords)
            return { remainder(next, best->lastHeadWord + 1, n, {}), cutWords };
        return { remainder(next, bestLength, n, previousMarks) };
    }
    // One word the seam passes through: the previous chunk's last word heard again at the start of
    // the next ("today." then "today. Let's"). Overlapping chunks share their last and first
    // stretch of audio, so that word was heard once; a word said twice shows twice in the next
    // chunk's opening, and only the copy is dropped.
    if (seam == Seam::sharesAudio && sameWords(p, p.size() - 1, n, 1))
        return { remainder(next, 1, n, previousMarks) };
    return { next };
}

} // namespace

QString ChunkStitcher::stitch(const QString &previous, const QString &next, Seam seam)
{
    return joined(previous, next, seam, false).text;
}

ChunkStitcher::Seamed ChunkStitcher::seamed(const QString &previous, const QString &next, Seam seam)
{
    return joined(previous, next, seam, true);
}

std::optional<QString> ChunkStitcher::withoutRetractedWords(
    const QString &line, const QString &previous, qsizetype count)
{
    const QList<Word> l = words(line);
    const QList<Word> p = words(previous);
    if (count < 1 || l.size() <= count || p.size() < count
        || !sameWords(l, l.size() - count, p.mid(p.size() - count), count))
        return std::nullopt;
    return text::trimmed(line.left(l[l.size() - count - 1].endOffset));
}

} // namespace velmora
