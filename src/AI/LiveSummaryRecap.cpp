/*
 * Turns chapter titles into comparison keys and uses them to fold newly reported chapters into a
 * capped list. The functions keep no state of their own, so the caller holds the recap between
 * calls and passes it back in, as merge() derives the set of known keys afresh from the list it is
 * given.
 */
#include "AI/LiveSummaryRecap.h"

#include "Platform/Text/UnicodeText.h"

#include <QSet>

namespace velmora::LiveSummaryRecap {

QString titleKey(const QString &title)
{
    const QString lower = text::lowercased(title);
    QStringList runs;
    QString run;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        char32_t scalar = lower.at(i).unicode();
        qsizetype width = 1;
        // A character outside the basic plane takes two units, so the pair is classified as one
        // scalar and copied whole. A lone surrogate is looked at by itself.
        if (lower.at(i).isHighSurrogate() && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1));
            width = 2;
        }
        if (QChar::isLetterOrNumber(scalar)) {
            run.append(lower.mid(i, width));
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
        i += width - 1;
    }
    if (!run.isEmpty())
        runs.append(run);
    return runs.join(u' ');
}

QList<LiveSummaryChapter> merge(
    const QList<LiveSummaryChapter> &existing, const QList<LiveSummaryChapter> &incoming, qsizetype cap)
{
    QSet<QString> seen;
    for (const LiveSummaryChapter &chapter : existing)
        seen.insert(titleKey(chapter.title));
    QList<LiveSummaryChapter> result = existing;
    for (const LiveSummaryChapter &chapter : incoming) {
        const QString key = titleKey(chapter.title);
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        result.append(chapter);
    }
    const qsizetype keep = qMax<qsizetype>(0, cap);
    // Trimming from the front drops the oldest: 3 existing and 2 new chapters with a cap of 4 lose
    // the first.
    if (result.size() > keep)
        result.remove(0, result.size() - keep);
    return result;
}

QStringList recentTitles(const QList<LiveSummaryChapter> &chapters, qsizetype limit)
{
    QStringList titles;
    const qsizetype start = qMax<qsizetype>(0, chapters.size() - qMax<qsizetype>(0, limit));
    for (qsizetype i = start; i < chapters.size(); ++i)
        titles.append(chapters.at(i).title);
    return titles;
}

} // namespace velmora::LiveSummaryRecap
