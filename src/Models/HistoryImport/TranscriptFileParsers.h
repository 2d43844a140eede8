#pragma once

#include "Models/HistoryImport/ImportedTranscript.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

// Transcript and notes files of past meetings read into utterances. Pure functions of text that
// may run on any thread at once; the only shared state is the cache of compiled patterns.
namespace TranscriptFileParsers {

// The process-wide cache of compiled patterns, safe from any thread; none for a pattern that does
// not compile. Compiled with Unicode meaning of \d, \s and \b and no other option.
std::optional<QRegularExpression> compiled(const QString &pattern);

// Patterns read with Unicode meaning (\d, \s, \b), case-sensitive, "^" and "$" at the ends of
// the searched text. The capture groups of the first match that took part in it, in order;
// none when nothing matches or the pattern does not compile.
std::optional<QStringList> groups(const QString &pattern, const QString &text);
std::optional<QString> firstMatch(const QString &pattern, const QString &text);

// The text trimmed as text::trimmed trims it, a text this caller owns cut in place where only its
// end needs it: a file or cell that ends in a line break is not copied whole to lose it.
QString trimmedOwn(QString &text);

// "1:02:03", "00:00:01,500", "90": seconds; none for more than three pieces or a piece that
// is not a number.
std::optional<double> timecodeSeconds(const QString &text);
// The first date written in the line ("2024-06-05", "June 5, 2024", "5th June 2024"), at local
// midnight.
std::optional<QDateTime> dateInLine(const QString &line);
// "Alice (Acme): hello" → ("Alice", "hello"), when the part before the colon looks like a name.
std::optional<std::pair<QString, QString>> splitSpeakerPrefix(const QString &line);

// Each parser takes a whole text whose line ends are single line feeds.
ImportedTranscript parseCues(const QString &text);
ImportedTranscript parseOtterText(const QString &text);
ImportedTranscript parseFirefliesText(const QString &text);
ImportedTranscript parseGoogleMeetTranscript(const QString &text);
ImportedTranscript parseTimedLines(const QString &text);
ImportedTranscript parseSpeakerLines(const QString &text);
ImportedTranscript parseMarkdownNotes(const QString &text);
ImportedTranscript parsePlainText(const QString &text);

// The format of a text with normalised line ends, judged by the extension (no dot, any case)
// and the first 4000 characters only.
TranscriptFileFormat detect(const QString &text, const QString &fileExtension);
// Thrown out of parse() when its `stopped` said yes.
struct ParseStopped
{
};

// Line ends normalised, the format detected and its parser run; the result may be empty.
// `stopped`, when given, is asked every few thousand lines on the parsing thread; a "yes" ends
// the parse with ParseStopped.
// A text handed over (moved in) has its carriage returns turned into line feeds in place.
ImportedTranscript parse(QString text, const QString &fileExtension, const std::function<bool()> &stopped = {});

} // namespace TranscriptFileParsers

} // namespace velmora
