#include "TranscriptFileParsers.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimeZone>
#include <QVarLengthArray>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <map>
#include <mutex>
#include <shared_mutex>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptFileParsers {

namespace {

const QString ordinalSuffixPattern = uR"((\d{1,2})(st|nd|rd|th)\b)"_s;
const QString voiceTagPattern = uR"(<v(?:\.[^\s>]*)?\s+([^>]+)>)"_s;
const QString markupTagPattern = uR"(<[^>]+>)"_s;
const QString meetTimestampPattern = uR"(^(\d{1,2}:\d{2}(?::\d{2})?)$)"_s;
const QString otterHeaderPattern = uR"(^(.+?)(?:\s{2,}|\t)(\d{1,2}:\d{2}(?::\d{2})?)\s*$)"_s;
const QString firefliesHeaderPattern = uR"(^(\d{1,2}:\d{2}(?::\d{2})?)\s+-\s+(.+?)\s*$)"_s;
const QString timedLinePattern = uR"(^[\[\(]?(\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?)[\]\)]?\s+(.+)$)"_s;
const QString markdownSpeakerPattern = uR"(^\*\*(.+?)\*\*\s*\*?\[?(\d{1,2}:\d{2}(?::\d{2})?)?\]?\*?\s*:\s*(.+)$)"_s;

// The question parse() was given, for the parsers it runs on this thread.
thread_local const std::function<bool()> *stopQuestion = nullptr;
thread_local unsigned linesSinceAsked = 0;

void askWhetherStopped()
{
    if (stopQuestion && (*stopQuestion)())
        throw ParseStopped {};
}

// In every parser's loop over lines: a cancelled parse of a long text ends within a few thousand
// lines rather than at its end.
inline void stopPoint()
{
    if (stopQuestion && ++linesSinceAsked >= 2048) {
        linesSinceAsked = 0;
        askWhetherStopped();
    }
}

// What split() gives, asking as it goes: a long text is split before a parser reads its lines,
// and a cancel must reach that pass as it reaches the parser's loop.
QStringList splitAsking(const QString &text, QStringView separator)
{
    QStringList pieces;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(separator, from); at >= 0; at = text.indexOf(separator, from)) {
        stopPoint();
        pieces.append(text.mid(from, at - from));
        from = at + separator.size();
    }
    pieces.append(text.mid(from));
    return pieces;
}

// Compiled patterns live for the process; a compiled expression is immutable once optimised, so
// one copy is matched from every thread.
class PatternCache
{
public:
    static PatternCache &shared()
    {
        static PatternCache cache;
        return cache;
    }

    std::optional<QRegularExpression> expression(const QString &pattern)
    {
        {
            std::shared_lock lock(m_lock);
            if (const auto found = m_compiled.constFind(pattern); found != m_compiled.cend())
                return *found;
        }
        QRegularExpression compiled(pattern, QRegularExpression::UseUnicodePropertiesOption);
        if (!compiled.isValid())
            return std::nullopt;
        compiled.optimize();
        std::unique_lock lock(m_lock);
        return *m_compiled.insert(pattern, compiled);
    }

    // For patterns that live as long as the process: a stable address, so that hot loops skip the
    // look-up; none when the pattern does not compile.
    const QRegularExpression *held(const QString &pattern)
    {
        std::optional<QRegularExpression> compiled = expression(pattern);
        if (!compiled)
            return nullptr;
        std::unique_lock lock(m_lock);
        return &m_held.try_emplace(pattern, std::move(*compiled)).first->second;
    }

private:
    // The standard lock, which the thread sanitizer sees, as the pool's threads all match here.
    std::shared_mutex m_lock;
    QHash<QString, QRegularExpression> m_compiled;
    std::map<QString, QRegularExpression> m_held; // never erased: its nodes do not move
};

// Spaces and tabs off both ends: the tab and the space separators (none lies outside the basic plane).
QStringView trimmedView(QStringView text)
{
    const auto isSpaceOrTab = [](QChar c) {
        return c == u' ' || c == u'\t' || (c.unicode() >= 0x80 && c.category() == QChar::Separator_Space);
    };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Nothing but white space of any kind (a line of vertical tabs or line separators says nothing).
bool isBlankView(QStringView text)
{
    // A visible ASCII unit first, as nearly every line has, settles it without the scan.
    if (!text.isEmpty() && text.front() > u' ' && text.front() < u'\x7f')
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

QString trimmed(QStringView text)
{
    return trimmedView(text).toString();
}

// A part of `whole` as a string that shares its buffer, counted like any copy of it: a transcript's
// lines cost no allocation each, and writing to one detaches it as usual. Like a string cut
// from a longer one, it holds no terminating NUL of its own. A copy when `whole` owns no buffer.
QString sharing(const QString &whole, QStringView part)
{
    Q_ASSERT(part.isEmpty()
        || (part.data() >= whole.constData() && part.data() + part.size() <= whole.constData() + whole.size()));
    QString::DataPointer data = whole.data_ptr();
    if (!data.isMutable() || part.isEmpty())
        return part.toString();
    data.ptr = const_cast<char16_t *>(part.utf16());
    data.size = part.size();
    return QString(std::move(data));
}

// How many line feeds a text holds: counted in sixteen bits a block at a time, which the compiler
// runs many units a step; a block's count never reaches 2^16.
qsizetype lineFeeds(QStringView text)
{
    constexpr qsizetype block = 0x8000;
    qsizetype count = 0;
    for (qsizetype from = 0; from < text.size(); from += block) {
        const char16_t *const units = text.utf16() + from;
        const qsizetype size = std::min(block, text.size() - from);
        std::uint16_t inBlock = 0;
        for (qsizetype at = 0; at < size; ++at)
            inBlock += units[at] == u'\n';
        count += inBlock;
        // A whole text is counted before its first line is read: a parse stopped meanwhile
        // ends here too.
        if ((from / block) % 32 == 31)
            askWhetherStopped();
    }
    return count;
}

// The C library's reading of a number, in the C locale whatever the process's locale is; a comma
// reads as the decimal point.
std::optional<double> cNumber(QStringView piece)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    if (piece.isEmpty() || piece.front().isSpace())
        return std::nullopt;
    // Plain digits, the common case, read exactly as the C library would read them.
    if (piece.size() <= 9 && std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        int whole = 0;
        for (const QChar c : piece)
            whole = whole * 10 + (c.unicode() - u'0');
        return double(whole);
    }
    QVarLengthArray<char, 64> bytes(piece.size() + 1);
    for (qsizetype at = 0; at < piece.size(); ++at) {
        const char16_t unit = piece[at].unicode();
        // No character beyond ASCII takes part in a number the C library reads.
        if (unit > 0x7F || unit == 0)
            return std::nullopt;
        bytes[at] = unit == u',' ? '.' : char(unit);
    }
    bytes[piece.size()] = '\0';
    char *end = nullptr;
    const double value = strtod_l(bytes.data(), &end, cLocale);
    if (end != bytes.data() + piece.size())
        return std::nullopt;
    // "nan" and "inf" read as numbers but name no time.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> readTimecode(QStringView text)
{
    text = trimmedView(text);
    double seconds = 0;
    int pieces = 0;
    qsizetype start = 0;
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != u':')
            continue;
        if (at > start) {
            const std::optional<double> value = cNumber(text.sliced(start, at - start));
            if (!value || ++pieces > 3)
                return std::nullopt;
            seconds = seconds * 60 + *value;
        }
        start = at + 1;
    }
    // A time no call can carry: from any start after 1970 it passes the year 9999, which no saved
    // date can be written in.
    constexpr double latestSeconds = 253'402'300'799; // 1970-01-01 to 9999-12-31 23:59:59
    if (pieces == 0 || !std::isfinite(seconds) || seconds > latestSeconds)
        return std::nullopt;
    return seconds;
}

// The compiled form of one of this file's own patterns, taken from the cache once per process.
const QRegularExpression *ownPattern(const QString &pattern)
{
    return PatternCache::shared().held(pattern);
}

// Cheap tests a line passes before it is handed to the expression engine: every timecode pattern
// of this file holds a literal colon and a decimal digit, and a decimal digit outside ASCII has
// every unit above 0x7F, so a line that fails them matches none.
bool mayBeDigit(QChar c)
{
    return char16_t(c.unicode() - u'0') < 10 || c.unicode() > 0x7F;
}

// For the patterns that open with a timecode (`^\d{1,2}:`, after a bracket where `bracketed`):
// a digit opens it, and its colon comes within the four units two digits take at most.
bool mayOpenWithTimecode(QStringView line, bool bracketed)
{
    const qsizetype at = bracketed && !line.isEmpty() && (line.front() == u'[' || line.front() == u'(') ? 1 : 0;
    if (at >= line.size() || !mayBeDigit(line[at]))
        return false;
    // A handful of units: looked at in place, as a call into the string search costs more.
    const qsizetype end = std::min<qsizetype>(line.size(), at + 5);
    for (qsizetype unit = at + 1; unit < end; ++unit)
        if (line[unit] == u':')
            return true;
    return false;
}

// For a timecode anywhere in the line.
bool mayHoldTimecode(QStringView line)
{
    if (!line.contains(u':'))
        return false;
    // No early way out: the loop stays simple enough to run many units a step.
    bool digit = false;
    for (const QChar c : line)
        digit |= mayBeDigit(c);
    return digit;
}

// For the patterns that close with a timecode (`\d{2}\s*$`): the last unit that is not ASCII white
// space is a digit. White space and digits outside ASCII have every unit above 0x7F.
bool mayCloseWithTimecode(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == u' ' || (line[end - 1] >= u'\t' && line[end - 1] <= u'\r')))
        --end;
    return end > 0 && mayBeDigit(line[end - 1]);
}

// The groups a match captured, the ones left out of it skipped; none when nothing matched.
std::optional<QStringList> capturedGroups(const QRegularExpressionMatch &match)
{
    if (!match.hasMatch())
        return std::nullopt;
    QStringList captured;
    for (int group = 1; group <= match.lastCapturedIndex(); ++group)
        if (match.hasCaptured(group))
            captured.append(match.captured(group));
    return captured;
}

// The groups one of this file's own patterns captures in a line, as `groups` gives them.
std::optional<QStringList> ownGroups(const QRegularExpression *pattern, const QString &line)
{
    if (!pattern)
        return std::nullopt;
    return capturedGroups(pattern->match(line));
}

bool isMeetTimestamp(const QString &line)
{
    static const QRegularExpression *const pattern = ownPattern(meetTimestampPattern);
    // The whole line is the stamp: six digits of two units at most, two colons, and the final
    // line break that `$` lets by.
    return line.size() <= 17 && mayOpenWithTimecode(line, false) && ownGroups(pattern, line).has_value();
}

struct Header
{
    std::optional<QString> speaker;
    double offset = 0;
};

std::optional<Header> otterHeader(QStringView line)
{
    static const QRegularExpression *const pattern = ownPattern(otterHeaderPattern);
    if (!mayCloseWithTimecode(line) || !mayHoldTimecode(line))
        return std::nullopt;
    const std::optional<QStringList> found = ownGroups(pattern, line.toString());
    if (!found || found->size() != 2)
        return std::nullopt;
    const std::optional<double> offset = timecodeSeconds(found->at(1));
    const QString name = trimmed(found->at(0));
    if (!offset || !FirefliesPastCalls::looksLikeSpeakerName(name))
        return std::nullopt;
    return Header { name, *offset };
}

// A name on one line and its time on the next.
std::optional<Header> splitHeader(QStringView nameLine, QStringView timeLine)
{
    // The time line first: most lines hold none, and the name is read only under one.
    const QStringView timeView = trimmedView(timeLine);
    // No copy of a line too long to be a stamp (see isMeetTimestamp).
    if (timeView.size() > 17 || !mayOpenWithTimecode(timeView, false))
        return std::nullopt;
    const QString time = timeView.toString();
    if (!isMeetTimestamp(time))
        return std::nullopt;
    const QString name = trimmed(nameLine);
    if (name.isEmpty() || !FirefliesPastCalls::looksLikeSpeakerName(name))
        return std::nullopt;
    const std::optional<double> offset = timecodeSeconds(time);
    if (!offset)
        return std::nullopt;
    return Header { name, *offset };
}

std::optional<Header> firefliesHeader(QStringView line)
{
    static const QRegularExpression *const pattern = ownPattern(firefliesHeaderPattern);
    // The dash between the stamp and the name is literal.
    if (!mayOpenWithTimecode(line, false) || !line.contains(u'-'))
        return std::nullopt;
    const std::optional<QStringList> found = ownGroups(pattern, line.toString());
    if (!found || found->size() != 2)
        return std::nullopt;
    const std::optional<double> offset = timecodeSeconds(found->at(0));
    if (!offset)
        return std::nullopt;
    const QString name = trimmed(found->at(1));
    if (name.isEmpty() || text::equalsIgnoringCase(name, u"Unidentified Speaker"_s))
        return Header { std::nullopt, *offset };
    return Header { text::prefixCharacters(name, 60), *offset };
}

// Whether a unit lies below U+000E (the tab among them) or from U+0085 on, where every unit the
// expression engine could take for the end of a line lies (NUL, which ends its subject, too).
// Wrapping below U+000E round to the top, one unsigned comparison finds both ends of the range.
bool outsidePlainLineUnits(char16_t unit)
{
    return char16_t(unit - 0x0E) >= 0x85 - 0x0E;
}

// Whether a unit could end a line for the expression engine.
bool mayBreakLine(QStringView text)
{
    // One pass with no early way out, which the compiler runs many units a step, clears the usual
    // line; only a line it flags is looked at closely.
    bool outside = false;
    for (const QChar c : text)
        outside |= outsidePlainLineUnits(c.unicode());
    if (!outside)
        return false;
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit == 0 || (unit >= u'\n' && unit <= u'\r') || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
    });
}

// The next line of a text: where it ends (its line feed, or the end of the text), and whether it is
// clean: none of its units is outside the plain line units.
struct LineScan
{
    qsizetype end = 0;
    bool clean = true;
};

LineScan scanLine(QStringView text, qsizetype from)
{
    constexpr qsizetype block = 16;
    const char16_t *const units = text.utf16();
    const qsizetype size = text.size();
    qsizetype at = from;
    // A block of units with none of them is passed in one step, which the compiler runs many
    // units at a time; the usual line is such blocks and the one that holds its line feed.
    while (size - at >= block) {
        bool found = false;
        for (qsizetype unit = 0; unit < block; ++unit)
            found |= outsidePlainLineUnits(units[at + unit]);
        if (found)
            break;
        at += block;
    }
    for (; at < size; ++at) {
        if (units[at] == u'\n')
            return { at, true };
        if (outsidePlainLineUnits(units[at])) {
            const qsizetype end = text.indexOf(u'\n', at);
            return { end < 0 ? size : end, false };
        }
    }
    return { size, true };
}

struct PlainTimedLine
{
    QStringView stamp;
    QStringView rest;
    std::optional<double> seconds; // read in passing when the stamp has whole seconds only
};

// The timed line's usual shape, read by hand: ASCII digits in the stamp, an ASCII space or tab
// after it, and a rest free of anything a line break could be. Where the pattern matches such a
// line its groups are these; any other line is left to the pattern.
std::optional<PlainTimedLine> plainTimedLine(QStringView line, bool clean)
{
    const qsizetype size = line.size();
    const auto isDigit = [&](qsizetype at) { return at < size && line[at] >= u'0' && line[at] <= u'9'; };
    const auto digitsFrom = [&](qsizetype at) {
        qsizetype end = at;
        while (isDigit(end))
            ++end;
        return end - at;
    };
    qsizetype at = size > 0 && (line[0] == u'[' || line[0] == u'(') ? 1 : 0;
    const auto twoDigits
        = [&](qsizetype from) { return (line[from].unicode() - u'0') * 10 + (line[from + 1].unicode() - u'0'); };
    const qsizetype stampStart = at;
    const qsizetype hours = digitsFrom(at);
    if (hours < 1 || hours > 2 || at + hours >= size || line[at + hours] != u':' || digitsFrom(at + hours + 1) != 2)
        return std::nullopt;
    // Whole numbers the way the timecode reading adds them: each piece onto sixty of the last.
    int wholeSeconds = (hours == 1 ? line[at].unicode() - u'0' : twoDigits(at)) * 60 + twoDigits(at + hours + 1);
    at += hours + 3;
    if (at < size && line[at] == u':') {
        if (digitsFrom(at + 1) != 2)
            return std::nullopt;
        wholeSeconds = wholeSeconds * 60 + twoDigits(at + 1);
        at += 3;
    }
    bool fractional = false;
    if (at < size && (line[at] == u'.' || line[at] == u',')) {
        const qsizetype fraction = digitsFrom(at + 1);
        if (fraction < 1 || fraction > 3)
            return std::nullopt;
        at += fraction + 1;
        fractional = true;
    }
    const qsizetype stampEnd = at;
    if (at < size && (line[at] == u']' || line[at] == u')'))
        ++at;
    const qsizetype spaces = at;
    while (at < size && (line[at] == u' ' || line[at] == u'\t'))
        ++at;
    if (at == spaces || at == size || line[at] <= u' ' || line[at] >= u'\x7f')
        return std::nullopt;
    const QStringView rest = line.sliced(at);
    if (!clean && mayBreakLine(rest))
        return std::nullopt;
    return PlainTimedLine { line.sliced(stampStart, stampEnd - stampStart), rest,
        fractional ? std::nullopt : std::optional<double>(wholeSeconds) };
}

// A line that starts with a timecode: its seconds and the rest of the line (a view into `line`).
// `clean` where the caller knows the line holds no unit below U+000E or from U+0085 on.
std::optional<std::pair<double, QStringView>> timedLine(QStringView line, bool clean = false)
{
    static const QRegularExpression *const pattern = ownPattern(timedLinePattern);
    if (!pattern || !mayOpenWithTimecode(line, true))
        return std::nullopt;
    if (const auto plain = plainTimedLine(line, clean)) {
        const std::optional<double> seconds = plain->seconds ? plain->seconds : readTimecode(plain->stamp);
        if (!seconds)
            return std::nullopt;
        return std::pair { *seconds, plain->rest };
    }
    const QRegularExpressionMatch match = pattern->match(line);
    // Both groups are outside any optional part: a match has captured them.
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<double> seconds = readTimecode(match.capturedView(1));
    if (!seconds)
        return std::nullopt;
    return std::pair { *seconds, match.capturedView(2) };
}

// The speaker prefix of a line as views into it.
std::optional<std::pair<QStringView, QStringView>> speakerPrefix(QStringView line)
{
    // A name's colon comes early: the first units are looked at in place, as a call into the
    // string search costs more than they do, and the first parenthesis before it noted on the way
    // (trimming takes none off the name); only a longer line goes on to the search.
    constexpr qsizetype nearUnits = 24;
    qsizetype colon = -1;
    qsizetype parenthesis = -1;
    const qsizetype near = std::min(line.size(), nearUnits);
    for (qsizetype at = 0; at < near; ++at) {
        if (line[at] == u':') {
            colon = at;
            break;
        }
        if (line[at] == u'(' && parenthesis < 0)
            parenthesis = at;
    }
    if (colon < 0 && line.size() > nearUnits) {
        colon = line.indexOf(u':', nearUnits);
        if (colon >= 0 && parenthesis < 0)
            parenthesis = line.first(colon).indexOf(u'(', nearUnits);
    }
    if (colon < 0)
        return std::nullopt;
    const QStringView rest = trimmedView(line.sliced(colon + 1));
    if (rest.isEmpty())
        return std::nullopt;
    const QStringView name = trimmedView(line.first(parenthesis < 0 ? colon : parenthesis));
    if (name.isEmpty() || !FirefliesPastCalls::looksLikeSpeakerName(name))
        return std::nullopt;
    return std::pair { name, rest };
}

std::pair<std::optional<double>, std::optional<double>> timingRange(const QString &line)
{
    const QStringList pieces = line.split(u"-->"_s);
    if (pieces.size() != 2)
        return {};
    const QString endWord = trimmed(pieces.at(1)).section(u' ', 0, 0);
    return { timecodeSeconds(trimmed(pieces.at(0))), timecodeSeconds(endWord) };
}

QString stripTags(const QString &text)
{
    QString stripped = text;
    if (const std::optional<QRegularExpression> tag = PatternCache::shared().expression(markupTagPattern))
        stripped.remove(*tag);
    return stripped.replace(u"&nbsp;"_s, u" "_s)
        .replace(u"&amp;"_s, u"&"_s)
        .replace(u"&lt;"_s, u"<"_s)
        .replace(u"&gt;"_s, u">"_s);
}

std::optional<QString> meetTitle(const QString &line)
{
    for (const QString &ending : { u" – Transcript"_s, u" - Transcript"_s, u" — Transcript"_s }) {
        if (!line.endsWith(ending))
            continue;
        const QString head = line.chopped(ending.size());
        const qsizetype dash = head.indexOf(u" – "_s);
        return trimmed(dash < 0 ? head : head.left(dash));
    }
    return std::nullopt;
}

std::optional<FirefliesPastCalls::Utterance> markdownSpeakerLine(const QString &line)
{
    const QRegularExpressionMatch match = [&] {
        const std::optional<QRegularExpression> expression = PatternCache::shared().expression(markdownSpeakerPattern);
        return expression ? expression->match(line) : QRegularExpressionMatch();
    }();
    if (!match.hasMatch())
        return std::nullopt;
    const QString name = trimmed(match.captured(1));
    const QString text = trimmed(match.captured(3));
    if (isBlankView(text) || !FirefliesPastCalls::looksLikeSpeakerName(name))
        return std::nullopt;
    const double offset = match.hasCaptured(2) ? timecodeSeconds(match.captured(2)).value_or(0) : 0;
    return FirefliesPastCalls::Utterance { name, text, offset };
}

std::optional<double> lastOffset(const QList<FirefliesPastCalls::Utterance> &utterances)
{
    if (utterances.isEmpty())
        return std::nullopt;
    return utterances.last().offsetSeconds;
}

// Utterances gathered under headers: the body lines that follow a header become its text.
class HeaderCollector
{
public:
    void start(const Header &header)
    {
        flush();
        m_current = header;
    }

    bool hasHeader() const { return m_current.has_value(); }
    void add(const QString &line) { m_body.append(line); }

    QList<FirefliesPastCalls::Utterance> finish()
    {
        flush();
        return std::move(m_utterances);
    }

private:
    void flush()
    {
        if (m_current) {
            const QString joined = text::trimmed(m_body.join(u' '));
            if (!isBlankView(joined))
                m_utterances.append({ m_current->speaker, joined, m_current->offset });
        }
        m_body.clear();
    }

    std::optional<Header> m_current;
    QStringList m_body;
    QList<FirefliesPastCalls::Utterance> m_utterances;
};

ImportedTranscript transcript(QList<FirefliesPastCalls::Utterance> utterances, TranscriptFileFormat format)
{
    ImportedTranscript result;
    result.utterances = std::move(utterances);
    result.format = format;
    return result;
}

QDateTime localMidnight(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

} // namespace

std::optional<QRegularExpression> compiled(const QString &pattern)
{
    return PatternCache::shared().expression(pattern);
}

std::optional<QStringList> groups(const QString &pattern, const QString &text)
{
    const std::optional<QRegularExpression> expression = PatternCache::shared().expression(pattern);
    if (!expression)
        return std::nullopt;
    return capturedGroups(expression->match(text));
}

std::optional<QString> firstMatch(const QString &pattern, const QString &text)
{
    const std::optional<QStringList> found = groups(pattern, text);
    if (!found || found->isEmpty())
        return std::nullopt;
    return found->first();
}

QString trimmedOwn(QString &text)
{
    // ASCII white space is all trimmed; taking it off the end first leaves text::trimmed a text
    // it returns as it stands unless its start needs trimming.
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == u' ' || (text.at(end - 1) >= u'\t' && text.at(end - 1) <= u'\r')))
        --end;
    text.truncate(end);
    return text::trimmed(text);
}

std::optional<double> timecodeSeconds(const QString &text)
{
    return readTimecode(text);
}

std::optional<QDateTime> dateInLine(const QString &line)
{
    QString normalised = line;
    if (const std::optional<QRegularExpression> ordinal = PatternCache::shared().expression(ordinalSuffixPattern))
        normalised.replace(*ordinal, u"\\1"_s);
    normalised.replace(u", "_s, u" "_s);

    static const struct
    {
        QString pattern;
        QStringList formats;
    } readings[] = {
        { uR"((\d{4}[-/]\d{2}[-/]\d{2}))"_s, { u"yyyy-MM-dd"_s, u"yyyy/MM/dd"_s } },
        { uR"(([A-Z][a-z]+ \d{1,2}, \d{4}))"_s, { u"MMMM d, yyyy"_s, u"MMM d, yyyy"_s } },
        { uR"((\d{1,2} [A-Z][a-z]+ \d{4}))"_s, { u"d MMMM yyyy"_s, u"d MMM yyyy"_s } },
    };
    const QLocale posix = QLocale::c();
    for (const auto &reading : readings) {
        std::optional<QString> candidate = firstMatch(reading.pattern, line);
        if (!candidate)
            candidate = firstMatch(reading.pattern, normalised);
        if (!candidate)
            continue;
        for (const QString &format : reading.formats)
            if (const QDate date = posix.toDate(*candidate, format); date.isValid())
                return localMidnight(date);
    }
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> splitSpeakerPrefix(const QString &line)
{
    const auto split = speakerPrefix(line);
    if (!split)
        return std::nullopt;
    return std::pair { split->first.toString(), split->second.toString() };
}

ImportedTranscript parseCues(const QString &text)
{
    const QStringList lines = splitAsking(text, u"\n");
    QList<FirefliesPastCalls::Utterance> utterances;
    std::optional<double> lastEnd;
    qsizetype index = 0;
    while (index < lines.size()) {
        stopPoint();
        const QString &line = lines.at(index);
        ++index;
        if (!line.contains(u"-->"_s))
            continue;
        const auto [start, end] = timingRange(line);
        QStringList body;
        for (; index < lines.size() && !trimmed(lines.at(index)).isEmpty(); ++index) {
            stopPoint();
            body.append(lines.at(index));
        }
        const QString joined = body.join(u' ');
        std::optional<QString> speaker = firstMatch(voiceTagPattern, joined);
        if (speaker)
            speaker = trimmed(*speaker);
        QString spoken = text::trimmed(stripTags(joined));
        if (!speaker)
            if (const auto split = splitSpeakerPrefix(spoken)) {
                speaker = split->first;
                spoken = split->second;
            }
        if (isBlankView(spoken))
            continue;
        utterances.append({ speaker, spoken, start.value_or(lastEnd.value_or(0)) });
        if (end)
            lastEnd = end;
    }
    ImportedTranscript result = transcript(std::move(utterances), TranscriptFileFormat::plainText);
    result.durationHint = lastEnd;
    return result;
}

ImportedTranscript parseOtterText(const QString &text)
{
    const QStringList lines = splitAsking(text, u"\n");
    HeaderCollector collector;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        stopPoint();
        if (const std::optional<Header> header = otterHeader(lines.at(index))) {
            collector.start(*header);
        } else if (const std::optional<Header> split
            = index + 1 < lines.size() ? splitHeader(lines.at(index), lines.at(index + 1)) : std::nullopt) {
            collector.start(*split);
            ++index;
        } else if (const QString line = trimmed(lines.at(index)); !line.isEmpty() && collector.hasHeader()) {
            collector.add(line);
        }
    }
    ImportedTranscript result = transcript(collector.finish(), TranscriptFileFormat::otterText);
    result.durationHint = lastOffset(result.utterances);
    return result;
}

ImportedTranscript parseFirefliesText(const QString &text)
{
    HeaderCollector collector;
    ImportedTranscript result;
    bool seenHeader = false;
    for (const QString &untrimmed : splitAsking(text, u"\n")) {
        stopPoint();
        const QString line = trimmed(untrimmed);
        if (const std::optional<Header> header = firefliesHeader(line)) {
            collector.start(*header);
            seenHeader = true;
        } else if (line.isEmpty()) {
            continue;
        } else if (seenHeader) {
            collector.add(line);
        } else if (!result.titleHint) {
            result.titleHint = line;
        } else if (!result.dateHint) {
            result.dateHint = dateInLine(line);
        }
    }
    result.utterances = collector.finish();
    result.format = TranscriptFileFormat::firefliesText;
    result.durationHint = lastOffset(result.utterances);
    return result;
}

ImportedTranscript parseGoogleMeetTranscript(const QString &text)
{
    ImportedTranscript result;
    double offset = 0;
    std::optional<QString> speaker;
    QStringList pending;
    QStringList preamble;
    bool begun = false;
    const auto flush = [&] {
        const QString joined = trimmed(pending.join(u' '));
        if (!isBlankView(joined))
            result.utterances.append({ speaker, joined, offset });
        pending.clear();
    };
    for (const QString &untrimmed : splitAsking(text, u"\n")) {
        stopPoint();
        const QString line = trimmed(untrimmed);
        if (!result.titleHint)
            if (std::optional<QString> title = meetTitle(line)) {
                result.titleHint = std::move(title);
                continue;
            }
        if (line == u"Transcript"_s) {
            begun = true;
        } else if (text::lowercased(line).startsWith(u"meeting ended after"_s)) {
            break;
        } else if (const std::optional<double> stamp = isMeetTimestamp(line) ? timecodeSeconds(line) : std::nullopt) {
            flush();
            offset = *stamp;
            speaker.reset();
        } else if (!begun) {
            if (!line.isEmpty())
                preamble.append(line);
        } else if (const auto split = splitSpeakerPrefix(line)) {
            flush();
            speaker = split->first;
            pending = { split->second };
        } else if (!line.isEmpty()) {
            pending.append(line);
        }
    }
    flush();
    if (!preamble.isEmpty())
        result.notes = preamble.join(u'\n');
    result.format = TranscriptFileFormat::googleMeetTranscript;
    result.durationHint = lastOffset(result.utterances);
    return result;
}

ImportedTranscript parseTimedLines(const QString &text)
{
    ImportedTranscript result;
    std::optional<double> base;
    for (const QString &untrimmed : splitAsking(text, u"\n")) {
        stopPoint();
        const QString line = trimmed(untrimmed);
        if (line.isEmpty())
            continue;
        if (const auto timed = timedLine(line)) {
            if (!base)
                base = timed->first;
            std::optional<QString> speaker;
            QString spoken = timed->second.toString();
            if (const auto split = speakerPrefix(timed->second)) {
                speaker = split->first.toString();
                spoken = split->second.toString();
            }
            if (!isBlankView(spoken))
                result.utterances.append({ speaker, spoken, std::max(0.0, timed->first - *base) });
        } else if (!base) {
            if (!result.titleHint)
                result.titleHint = line;
            else if (!result.dateHint)
                result.dateHint = dateInLine(line);
        } else if (!result.utterances.isEmpty()) {
            result.utterances.last().text += u' ' + line;
        }
    }
    result.format = TranscriptFileFormat::timedLines;
    result.durationHint = lastOffset(result.utterances);
    return result;
}

ImportedTranscript parseSpeakerLines(const QString &text)
{
    ImportedTranscript result;
    double running = 0;
    // The last few that spoke, one shared copy of each name as speakers take turns; the last of
    // them by its place among these.
    QVarLengthArray<QString, 8> recentSpeakers;
    qsizetype lastSpeaker = -1;
    const auto isName = [](const QString &known, QStringView name) {
        return known.size() == name.size() && QStringView(known) == name;
    };
    const auto speaker = [&] {
        return lastSpeaker < 0 ? std::optional<QString>() : std::optional<QString>(recentSpeakers[lastSpeaker]);
    };
    // At most one utterance a line: the list never grows by moving a million of them.
    result.utterances.reserve(lineFeeds(text) + 1);
    // Views into the text: a long transcript is read without a copy of each line.
    const QStringView whole(text);
    for (qsizetype next = 0; next < whole.size();) {
        stopPoint();
        const LineScan scan = scanLine(whole, next);
        const QStringView untrimmed = whole.sliced(next, scan.end - next);
        next = scan.end + 1;
        if (untrimmed.isEmpty())
            continue;
        QStringView line = trimmedView(untrimmed);
        if (isBlankView(line))
            continue;
        if (const auto timed = timedLine(line, scan.clean)) {
            running = timed->first;
            line = timed->second;
        }
        if (const auto split = speakerPrefix(line)) {
            if (isBlankView(split->second))
                continue;
            if (lastSpeaker < 0 || !isName(recentSpeakers[lastSpeaker], split->first)) {
                const auto known = std::find_if(recentSpeakers.begin(), recentSpeakers.end(),
                    [&](const QString &name) { return isName(name, split->first); });
                if (known != recentSpeakers.end()) {
                    lastSpeaker = known - recentSpeakers.begin();
                } else {
                    if (recentSpeakers.size() == recentSpeakers.capacity())
                        recentSpeakers.erase(recentSpeakers.begin());
                    recentSpeakers.append(split->first.toString());
                    lastSpeaker = recentSpeakers.size() - 1;
                }
            }
            result.utterances.emplaceBack(speaker(), sharing(text, split->second), running);
        } else if (!isBlankView(line)) {
            result.utterances.emplaceBack(speaker(), sharing(text, line), running);
        }
    }
    result.format = TranscriptFileFormat::speakerLines;
    if (running > 0)
        result.durationHint = running;
    return result;
}

ImportedTranscript parseMarkdownNotes(const QString &text)
{
    ImportedTranscript result;
    QStringList noteLines;
    QStringList transcriptLines;
    bool inTranscript = false;
    bool seenHeading = false;
    for (const QString &line : splitAsking(text, u"\n")) {
        stopPoint();
        const QString t = trimmed(line);
        if (t.startsWith(u'#')) {
            qsizetype marks = 0;
            while (marks < t.size() && t.at(marks) == u'#')
                ++marks;
            const QString heading = trimmed(t.mid(marks));
            if (!seenHeading) {
                seenHeading = true;
                result.titleHint = heading;
            } else if (text::lowercased(heading).contains(u"transcript"_s)) {
                inTranscript = true;
            } else {
                inTranscript = false;
                noteLines.append(t);
            }
        } else if (std::optional<FirefliesPastCalls::Utterance> utterance = markdownSpeakerLine(t)) {
            result.utterances.append(std::move(*utterance));
        } else {
            if (!result.dateHint)
                result.dateHint = dateInLine(t);
            (inTranscript ? transcriptLines : noteLines).append(line);
        }
    }
    if (!transcriptLines.isEmpty())
        result.utterances.append(parseSpeakerLines(transcriptLines.join(u'\n')).utterances);
    if (const QString notes = text::trimmed(noteLines.join(u'\n')); !notes.isEmpty())
        result.notes = notes;
    result.format = TranscriptFileFormat::markdownNotes;
    result.durationHint = lastOffset(result.utterances);
    return result;
}

ImportedTranscript parsePlainText(const QString &text)
{
    QList<FirefliesPastCalls::Utterance> utterances;
    for (QString piece : splitAsking(text, u"\n\n")) {
        stopPoint();
        piece = text::trimmed(piece.replace(u'\n', u' '));
        if (!piece.isEmpty())
            utterances.append({ std::nullopt, piece, 0 });
    }
    return transcript(std::move(utterances), TranscriptFileFormat::plainText);
}

namespace {

bool isDecimalInteger(const QString &text)
{
    const QStringView digits = text.startsWith(u'+') || text.startsWith(u'-') ? QStringView(text).mid(1) : text;
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

// The head's lines, as views into it: detection reads each of them a few times and keeps none.
using HeadLines = QList<QStringView>;

bool looksLikeSRT(const HeadLines &lines)
{
    if (lines.size() < 2)
        return false;
    const QString first = trimmed(lines.at(0));
    return !first.isEmpty() && isDecimalInteger(first) && trimmed(lines.at(1)).contains(u"-->"_s);
}

bool looksLikeGoogleMeetTranscript(const HeadLines &lines)
{
    bool titled = false;
    int stamps = 0;
    for (const QStringView untrimmed : lines) {
        const QStringView line = trimmedView(untrimmed);
        titled = titled || line.endsWith(u"Transcript"_s);
        // A stamp of eight characters is no longer than sixteen units.
        if (line.size() <= 16 && mayOpenWithTimecode(line, false)) {
            const QString stamp = line.toString();
            if (isMeetTimestamp(stamp) && text::characterCount(stamp) == 8)
                ++stamps;
        }
    }
    return titled && stamps > 1;
}

bool looksLikeFirefliesText(const HeadLines &lines)
{
    const HeadLines head = lines.first(std::min<qsizetype>(60, lines.size()));
    return std::count_if(head.begin(), head.end(), [](QStringView line) { return firefliesHeader(line).has_value(); })
        > 1;
}

bool looksLikeOtterText(const HeadLines &lines)
{
    const HeadLines head = lines.first(std::min<qsizetype>(60, lines.size()));
    int headers = 0;
    for (qsizetype index = 0; index < head.size(); ++index)
        if (otterHeader(head.at(index)) || (index + 1 < head.size() && splitHeader(head.at(index), head.at(index + 1))))
            ++headers;
    return headers > 1;
}

bool looksLikeSpeakerLines(const HeadLines &lines)
{
    int speakers = 0;
    int nonEmpty = 0;
    for (const QStringView untrimmed : lines.first(std::min<qsizetype>(40, lines.size()))) {
        const QStringView line = trimmedView(untrimmed);
        if (!line.isEmpty())
            ++nonEmpty;
        const auto timed = timedLine(line);
        if (speakerPrefix(timed ? timed->second : line))
            ++speakers;
    }
    return speakers >= 2 && 2 * speakers >= std::max(1, nonEmpty);
}

bool looksLikeTimedLines(const HeadLines &lines)
{
    const HeadLines head = lines.first(std::min<qsizetype>(60, lines.size()));
    return std::count_if(head.begin(), head.end(), [](QStringView line) {
        return timedLine(trimmedView(line)).has_value();
    }) > 1;
}

} // namespace

TranscriptFileFormat detect(const QString &text, const QString &fileExtension)
{
    // Lower case in ASCII is the same by any reading; only other names need the Unicode one.
    const bool asciiExtension
        = std::all_of(fileExtension.cbegin(), fileExtension.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QString extension = asciiExtension ? fileExtension.toLower() : text::lowercased(fileExtension);
    const QString head = text::prefixCharacters(text, 4000);
    if (extension == u"vtt"_s || head.startsWith(u"WEBVTT"_s) || head.startsWith(u"\uFEFFWEBVTT"_s))
        return TranscriptFileFormat::vtt;
    HeadLines lines;
    for (const QStringView line : qTokenize(head, u'\n', Qt::SkipEmptyParts))
        lines.append(line);
    if (extension == u"srt"_s || looksLikeSRT(lines))
        return TranscriptFileFormat::srt;
    if (looksLikeGoogleMeetTranscript(lines))
        return TranscriptFileFormat::googleMeetTranscript;
    if (looksLikeFirefliesText(lines))
        return TranscriptFileFormat::firefliesText;
    if (looksLikeOtterText(lines))
        return TranscriptFileFormat::otterText;
    // A head that opens with a visible ASCII unit is its own trimmed start: no copy is trimmed.
    const bool opensVisibly = !head.isEmpty() && head.front() > u' ' && head.front() < u'\x7f';
    const bool opensWithHash = opensVisibly ? head.front() == u'#' : text::trimmed(head).startsWith(u'#');
    if (extension == u"md"_s || extension == u"markdown"_s || opensWithHash)
        return TranscriptFileFormat::markdownNotes;
    if (looksLikeSpeakerLines(lines))
        return TranscriptFileFormat::speakerLines;
    if (looksLikeTimedLines(lines))
        return TranscriptFileFormat::timedLines;
    return TranscriptFileFormat::plainText;
}

ImportedTranscript parse(QString text, const QString &fileExtension, const std::function<bool()> &stopped)
{
    // Set for this call only, also when a parser throws.
    const auto *const outer = std::exchange(stopQuestion, stopped ? &stopped : nullptr);
    const auto restore = qScopeGuard([outer] { stopQuestion = outer; });
    linesSinceAsked = 0;
    QString normalised = std::move(text);
    if (normalised.contains(u'\r')) {
        // CRLF and a lone CR each become one LF, in a single pass over the text in place: the
        // lines between move down over the line feeds that went.
        QChar *const data = normalised.data();
        const qsizetype size = normalised.size();
        qsizetype kept = 0;
        qsizetype run = 0;
        const auto keepRun = [&](qsizetype end) {
            if (kept != run)
                std::memmove(static_cast<void *>(data + kept), data + run, std::size_t(end - run) * sizeof(QChar));
            kept += end - run;
        };
        for (qsizetype at = 0; at < size; ++at) {
            // A pass over the whole text before any parser's: it asks as a parser's loop does, by
            // its lines and, for a text with few of them, by its length.
            if ((at & 0xFFFF) == 0xFFFF)
                askWhetherStopped();
            if (data[at] != u'\r')
                continue;
            stopPoint();
            keepRun(at);
            data[kept++] = u'\n';
            if (at + 1 < size && data[at + 1] == u'\n')
                ++at;
            run = at + 1;
        }
        keepRun(size);
        normalised.truncate(kept);
    }
    const TranscriptFileFormat format = detect(normalised, fileExtension);
    switch (format) {
    case TranscriptFileFormat::srt:
    case TranscriptFileFormat::vtt: {
        ImportedTranscript cues = parseCues(normalised);
        cues.format = format;
        return cues;
    }
    case TranscriptFileFormat::otterText:
        return parseOtterText(normalised);
    case TranscriptFileFormat::firefliesText:
        return parseFirefliesText(normalised);
    case TranscriptFileFormat::timedLines:
        return parseTimedLines(normalised);
    case TranscriptFileFormat::googleMeetTranscript:
        return parseGoogleMeetTranscript(normalised);
    case TranscriptFileFormat::speakerLines:
        return parseSpeakerLines(normalised);
    case TranscriptFileFormat::markdownNotes:
        return parseMarkdownNotes(normalised);
    case TranscriptFileFormat::plainText:
        break;
    }
    return parsePlainText(normalised);
}

} // namespace velmora::TranscriptFileParsers
