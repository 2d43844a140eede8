#pragma once

#include "Models/AI/LiveSummaryBriefing.h"

#include <QList>
#include <QString>
#include <QStringList>

// The rolling recap of a call: chapters keyed by their title, the first version of a chapter
// winning, the newest kept up to a cap.
namespace velmora::LiveSummaryRecap {

// The title lower-cased, its runs of letters and digits joined by single spaces.
QString titleKey(const QString &title);
// The existing chapters unchanged and in order, then each incoming one whose key is neither empty
// nor seen yet; the last `cap` of them.
QList<LiveSummaryChapter> merge(
    const QList<LiveSummaryChapter> &existing, const QList<LiveSummaryChapter> &incoming, qsizetype cap);
// The titles of the last `limit` chapters, oldest first.
QStringList recentTitles(const QList<LiveSummaryChapter> &chapters, qsizetype limit);

} // namespace velmora::LiveSummaryRecap
