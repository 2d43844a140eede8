/*
 * Makes the short texts that stand for a saved call in a list: its title, the line of facts under
 * it and a preview of what was said. The helpers work on a session plus a transcript outline, so a
 * full SavedSession, which builds the outline from its entries at each call, and a
 * SavedSessionSummary, which carries one ready-made, go through the same rules. Sentences of the
 * digest are preferred, then the first substantive transcript line, and the start time is the last
 * resort for a title. The only state kept between calls is a date formatter per thread.
 */
#include "PastCallPreview.h"

#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/UnicodeText.h"
#include "SavedSession.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype titleLimit = 64;
constexpr qsizetype previewLimit = 140;
constexpr int minimumWords = 4;

// Pieces between U+0020 only: tabs and other white space do not split words here. Counted in
// place: every listed call without a title derives one from its digest.
int wordCount(const QString &text)
{
    int words = 0;
    bool inWord = false;
    // A word counts at its first character, so a run of spaces separates only once: "so  we go"
    // gives 3 and an empty text 0.
    for (const QChar c : text) {
        const bool space = c == u' ';
        words += int(!space && !inWord);
        inWord = !space;
    }
    return words;
}

bool isMark(QChar c)
{
    return c == u'-' || c == u'\u2022' || c == u'#' || c == u'*' || c == u' ';
}

QString strippedOfMarks(const QString &text)
{
    // The second loop stops at begin, so a text made only of marks comes out empty. "- # Plan B -"
    // becomes "Plan B"; marks inside the text stay.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isMark(text.at(begin)))
        ++begin;
    while (end > begin && isMark(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> derivedTitle(const SavedSession &session, const TranscriptOutline &transcript)
{
    // The transcript is asked only when the digest has no sentence long enough.
    const QStringList digestSentences = PastCallPreview::sentences(session.digest);
    if (!digestSentences.isEmpty())
        return digestSentences.first();
    return transcript.firstSubstantiveLine;
}

bool hasTitle(const SavedSession &session)
{
    // A title of white space alone counts as none.
    return !text::trimmed(session.title).isEmpty();
}

QString displayTitleOf(const SavedSession &session, const TranscriptOutline &transcript)
{
    // The call's own title is returned whole; only a derived one is clipped. titleIsTimestampOf
    // must keep to the same choices, or the row would show the start time twice or not at all.
    const QString trimmedTitle = text::trimmed(session.title);
    if (!trimmedTitle.isEmpty())
        return trimmedTitle;
    if (const auto derived = derivedTitle(session, transcript))
        return PastCallPreview::clip(*derived, titleLimit);
    return PastCallPreview::startTimeText(session.startedAt);
}

bool titleIsTimestampOf(const SavedSession &session, const TranscriptOutline &transcript)
{
    return !hasTitle(session) && !derivedTitle(session, transcript).has_value();
}

QString rowMetaLineOf(const SavedSession &session, const TranscriptOutline &transcript)
{
    QStringList parts;
    // The start time is left out when the title already shows it.
    if (!titleIsTimestampOf(session, transcript))
        parts.append(PastCallPreview::startTimeText(session.startedAt));
    // The outline has no duration under 30 seconds, so a call still waiting for its words falls
    // back on the length of the call itself.
    if (transcript.duration)
        parts.append(PastCallPreview::durationText(*transcript.duration));
    else if (session.pendingTranscript && session.durationSeconds() > 0)
        parts.append(PastCallPreview::durationText(double(session.durationSeconds())));
    if (transcript.lineCount > 0)
        parts.append(u"%1 lines"_s.arg(transcript.lineCount));
    if (session.pendingTranscript)
        parts.append(transcript.lineCount > 0 ? u"transcript incomplete"_s : u"no transcript yet"_s);
    if (session.importOrigin)
        parts.append(u"from "_s + HistoryImportSource::displayName(session.importOrigin->tool));
    return parts.join(u" \u00B7 "_s);
}

} // namespace

namespace PastCallPreview {

QStringList sentences(const QString &text)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    QStringList result;
    qsizetype start = 0;
    // Runs one step past the end so that a last piece without closing punctuation is taken too.
    // "Hi all. We agreed on the budget! - Anna sends the draft" gives "We agreed on the budget"
    // and "Anna sends the draft"; "Hi all" has too few words.
    for (qsizetype i = 0; i <= flat.size(); ++i) {
        if (i < flat.size() && flat.at(i) != u'.' && flat.at(i) != u'!' && flat.at(i) != u'?')
            continue;
        const QString piece = strippedOfMarks(text::trimmed(flat.mid(start, i - start)));
        if (wordCount(piece) >= minimumWords)
            result.append(piece);
        start = i + 1;
    }
    return result;
}

std::optional<QString> firstSubstantiveLine(const QList<TranscriptEntry> &entries)
{
    for (const TranscriptEntry &entry : entries) {
        const QString line = text::trimmed(entry.text());
        if (wordCount(line) >= minimumWords && !line.startsWith(u'(') && !line.startsWith(u'['))
            return line;
    }
    return std::nullopt;
}

std::optional<double> duration(const QList<TranscriptEntry> &entries)
{
    if (entries.isEmpty())
        return std::nullopt;
    // Relies on the entries being in time order. A single entry gives 0 and a reversed pair a
    // negative number, and both end as no duration.
    const double seconds = double(entries.first().timestamp().msecsTo(entries.last().timestamp())) / 1000.0;
    if (seconds < 30)
        return std::nullopt;
    return seconds;
}

QString durationText(double seconds)
{
    // Clamped so that a nonsensical length can't overflow the conversion to an integer.
    const double rounded = std::round(seconds / 60.0);
    // 3570 seconds are 59.5 minutes, rounded to 60 and shown as "1 h 0 min"; 20 seconds round to 0
    // and are raised to "1 min" below, as is a non-finite length.
    const qint64 minutes = std::isfinite(rounded) ? qint64(std::clamp(rounded, -1e15, 1e15)) : 0;
    if (minutes > 59)
        return u"%1 h %2 min"_s.arg(minutes / 60).arg(minutes % 60);
    return u"%1 min"_s.arg(std::max<qint64>(minutes, 1));
}

std::optional<QString> previewLine(const QString &digest, const QList<TranscriptEntry> &entries)
{
    // With two sentences the second is taken, because the first already serves as the title of an
    // untitled call.
    const QStringList digestSentences = sentences(digest);
    if (digestSentences.size() >= 2)
        return clip(digestSentences.at(1), previewLimit);
    const std::optional<QString> line = firstSubstantiveLine(entries);
    if (!line) {
        if (digestSentences.isEmpty())
            return std::nullopt;
        return clip(digestSentences.first(), previewLimit);
    }
    if (digestSentences.isEmpty())
        return clip(*line, previewLimit);
    // The same opening as the one sentence: the sentence says it whole.
    if (clip(*line, titleLimit) == clip(digestSentences.first(), titleLimit))
        return clip(digestSentences.first(), previewLimit);
    return clip(*line, previewLimit);
}

QString clip(const QString &text, qsizetype limit)
{
    if (text::characterCount(text) <= limit)
        return text;
    // With a limit of 7, "one two three" is first cut to "one two" and then back to "one…": the
    // last word goes even when the cut fell on its end. Without a space all 7 characters stay, and
    // the ellipsis makes 8.
    QString cut = text::prefixCharacters(text, limit);
    const qsizetype space = cut.lastIndexOf(u' ');
    if (space >= 0)
        cut.truncate(space);
    return text::trimmed(cut) + u"\u2026"_s;
}

QString unreadableCallText()
{
    return u"This call could not be read."_s;
}

QString startTimeText(const QDateTime &startedAt)
{
    const QLocale locale;
    // Making the formatter costs far more than formatting: a list of a thousand calls would
    // spend a fifth of a second on it. One per thread (a formatter is not shared between
    // threads), made again when the locale changes.
    thread_local QString formatLocale;
    thread_local std::unique_ptr<icu::DateFormat> format;
    // The locale name is compared on each call, so a changed locale takes effect at the next text.
    if (!format || formatLocale != locale.name()) {
        formatLocale = locale.name();
        format.reset(icu::DateFormat::createDateTimeInstance(
            icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(formatLocale.toLatin1().constData())));
    }
    // ICU may fail to create a formatter; Qt's short format then stands in.
    if (!format)
        return locale.toString(startedAt.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString formatted;
    format->format(UDate(startedAt.toMSecsSinceEpoch()), formatted);
    // Both sides hold 16-bit UTF-16 units. The length is passed because the buffer need not end in
    // a null, and QString copies the units before the ICU string goes away.
    return QString(reinterpret_cast<const QChar *>(formatted.getBuffer()), formatted.length());
}

} // namespace PastCallPreview

// The list texts of a saved call live here with the functions they are built from.

TranscriptOutline TranscriptOutline::of(const QList<TranscriptEntry> &entries)
{
    return TranscriptOutline { entries.size(), PastCallPreview::duration(entries),
        PastCallPreview::firstSubstantiveLine(entries) };
}

QString SavedSession::displayTitle() const
{
    // Builds the outline anew at each call, which scans the lines up to the first substantive one.
    return displayTitleOf(*this, TranscriptOutline::of(entries));
}

bool SavedSession::hasDerivedTitle() const
{
    // Of the three cases, own title, derived title and timestamp, exactly one holds for a call.
    return !hasTitle(*this) && derivedTitle(*this, TranscriptOutline::of(entries)).has_value();
}

bool SavedSession::titleIsTimestamp() const
{
    return titleIsTimestampOf(*this, TranscriptOutline::of(entries));
}

QString SavedSession::rowMetaLine() const
{
    return rowMetaLineOf(*this, TranscriptOutline::of(entries));
}

QString SavedSessionSummary::displayTitle() const
{
    // Uses the stored outline, as a summary's session carries no entries to build one from.
    return displayTitleOf(session, transcript);
}

bool SavedSessionSummary::hasDerivedTitle() const
{
    return !hasTitle(session) && derivedTitle(session, transcript).has_value();
}

bool SavedSessionSummary::titleIsTimestamp() const
{
    return titleIsTimestampOf(session, transcript);
}

QString SavedSessionSummary::rowMetaLine() const
{
    return rowMetaLineOf(session, transcript);
}

} // namespace velmora
