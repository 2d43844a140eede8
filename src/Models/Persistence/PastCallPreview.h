#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

class TranscriptEntry;

// The gist of a past call as lists and summaries show it. Pure functions of their input (and of
// the user's locale and time zone for dates); lengths count user-perceived characters.
namespace PastCallPreview {

// The digest's sentences of at least four words, split at ".", "!" and "?" (dropped), each trimmed
// and stripped of list and heading marks ("-", "•", "#", "*", spaces) at both ends.
QStringList sentences(const QString &text);
// The first trimmed line of at least four words that does not begin with "(" or "[".
std::optional<QString> firstSubstantiveLine(const QList<TranscriptEntry> &entries);
// Seconds from the first line's start to the last line's; nothing under 30 seconds.
std::optional<double> duration(const QList<TranscriptEntry> &entries);
// "N min" (at least 1), or "H h M min" from 60 minutes on; minutes rounded half away from zero.
QString durationText(double seconds);
// The second line of a list row: the digest's second sentence, else its first or the first
// substantive line, whichever says more, clipped to 140 characters.
std::optional<QString> previewLine(const QString &digest, const QList<TranscriptEntry> &entries);

// A text of at most `limit` characters unchanged; a longer one cut to its first `limit`
// characters, back to before the last space among them when there is one, trimmed, plus "…".
QString clip(const QString &text, qsizetype limit);
// A call's start as lists show it: the locale's abbreviated date and short time, local time.
QString startTimeText(const QDateTime &startedAt);
// What a list or the browser says of a saved call whose file no longer reads.
QString unreadableCallText();

} // namespace PastCallPreview

} // namespace velmora
