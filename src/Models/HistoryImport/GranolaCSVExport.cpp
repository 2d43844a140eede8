/*
 * Turns the text of a CSV export into import candidates in three stages: parse splits it into
 * cells, rows matches the header to known columns and keeps the usable data rows, and candidates
 * reads each row's transcript into utterances and wraps the result. looksLikeExport runs the same
 * parser over the beginning of the text and judges the header alone. Nothing is kept between calls
 * except a constant table of date patterns, and a value that cannot be read leaves its field empty
 * instead of failing the row.
 */
#include "GranolaCSVExport.h"

#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "Platform/Text/InternetDateTime.h"
#include "Platform/Text/UnicodeText.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::GranolaCSVExport {

namespace {

// Brings header cells to the spelling the column names use, so " Created At " becomes
// "created_at". A byte order mark is removed as well, since it would keep a first cell such as
// "id" from matching exactly.
QStringList normalisedHeader(const QStringList &header)
{
    QStringList normalised;
    normalised.reserve(header.size());
    for (const QString &cell : header)
        normalised.append(text::lowercased(text::trimmed(cell)).replace(u' ', u'_').remove(QChar(0xFEFF)));
    return normalised;
}

bool anyContains(const QStringList &cells, std::initializer_list<QStringView> needles)
{
    for (const QString &cell : cells)
        for (const QStringView needle : needles)
            if (cell.contains(needle))
                return true;
    return false;
}

// The leftmost cell equal to a name, the names tried in order; only then the leftmost containing one.
std::optional<qsizetype> column(const QStringList &header, std::initializer_list<QStringView> names)
{
    // Every name gets its exact try before a partial one counts. With the id names and the header
    // "title_id", "note_id", this pass picks the second cell, while a partial search for "id"
    // would stop at the first.
    for (const QStringView name : names)
        if (const qsizetype at = header.indexOf(name); at >= 0)
            return at;
    for (const QStringView name : names)
        for (qsizetype at = 0; at < header.size(); ++at)
            if (header.at(at).contains(name))
                return at;
    return std::nullopt;
}

std::optional<QDateTime> dateFromNumber(const QString &text)
{
    QLocale posix = QLocale::c();
    // With group separators refused, "1,700" is not a number. The finite test below is needed
    // because the conversion also accepts "inf" and "nan".
    posix.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double seconds = posix.toDouble(text, &ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    // Exports write milliseconds as often as seconds; no date of this era has ten billion seconds.
    if (seconds > 10'000'000'000.0)
        seconds /= 1000;
    // 1700000000000 arrives here as 1700000000, while exactly 10000000000 is still taken as
    // seconds.
    return text::dateFromUnixSeconds(seconds);
}

std::optional<QDateTime> dateFromFormats(const QString &text)
{
    // Read in UTC, as the export writes them; a date alone is that day's UTC midnight.
    static const struct
    {
        QString date;
        QString time;
    } formats[] = {
        { u"yyyy-MM-dd"_s, u"HH:mm:ss"_s },
        { u"yyyy-MM-dd"_s, u"HH:mm"_s },
        { u"yyyy-MM-dd"_s, {} },
        { u"M/d/yyyy"_s, u"H:mm"_s },
        { u"M/d/yyyy"_s, {} },
    };
    // Splitting at the first space turns "2024-03-05 14:30" into a date and "14:30", which fails
    // the pattern with seconds and fits the next one.
    const qsizetype space = text.indexOf(u' ');
    for (const auto &format : formats) {
        // A pattern without a time must match the whole text, so a date followed by something else
        // is not cut down to its day. Slashed dates are month first: 3/5/2024 is 5 March.
        if (format.time.isEmpty()) {
            if (const QDate date = QDate::fromString(text, format.date); date.isValid())
                return QDateTime(date, QTime(0, 0), Qt::UTC);
            continue;
        }
        if (space < 0)
            continue;
        const QDate date = QDate::fromString(text.left(space), format.date);
        const QTime time = QTime::fromString(text.mid(space + 1), format.time);
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return std::nullopt;
}

// The first reading that succeeds wins. The internet form is asked for twice because each call
// either demands or refuses fractional seconds; searching the line for a date is the last resort.
std::optional<QDateTime> parseDate(const QString &text)
{
    using text::FractionalSeconds;
    if (std::optional<QDateTime> date = text::internetDateTime(text, FractionalSeconds::required))
        return date;
    if (std::optional<QDateTime> date = text::internetDateTime(text, FractionalSeconds::refused))
        return date;
    if (std::optional<QDateTime> date = dateFromNumber(text))
        return date;
    if (std::optional<QDateTime> date = dateFromFormats(text))
        return date;
    return TranscriptFileParsers::dateInLine(text);
}

QStringList attendeesOf(const QString &cell)
{
    QStringList names;
    // Semicolons become commas first, so one split serves both separators and mixed lists; the
    // empty piece in "Ann;;Bob" is dropped.
    for (const QString &piece : QString(cell).replace(u';', u',').split(u','))
        if (const QString name = text::trimmedSpacesAndTabs(piece); !name.isEmpty())
            names.append(name);
    return names;
}

} // namespace

QList<QStringList> parse(const QString &text)
{
    QList<QStringList> table;
    QStringList row;
    QString cell;
    const QChar *const data = text.constData();
    const qsizetype size = text.size();
    // Ordinary characters are copied a run at a time, not one by one.
    qsizetype run = 0;
    // Copies the pending characters from `run` up to `end`. It does not advance `run`, so each
    // caller must set it past the character just handled, or text would be copied twice.
    const auto takeRun = [&](qsizetype end) {
        if (end > run)
            cell.append(data + run, end - run);
    };
    const auto endCell = [&] {
        row.append(std::move(cell));
        cell = QString();
    };
    // Closes the open cell before judging the row, so a blank line is a row of one empty cell and
    // is dropped.
    const auto endRow = [&] {
        endCell();
        if (std::any_of(row.cbegin(), row.cend(), [](const QString &c) { return !c.isEmpty(); }))
            table.append(std::move(row));
        row = QStringList();
    };
    bool quoted = false;
    qsizetype at = 0;
    while (at < size) {
        const char16_t c = data[at].unicode();
        if (quoted) {
            if (c == u'"') {
                takeRun(at);
                // A doubled quote stands for one quote character and the cell stays quoted: "a""b"
                // reads as a"b. A quote at the very end of the text has no successor and simply
                // closes.
                if (at + 1 < size && data[at + 1] == u'"') {
                    cell.append(u'"');
                    at += 2;
                } else {
                    // The character after a closing quote is read by the rules outside quotes.
                    quoted = false;
                    ++at;
                }
                run = at;
            } else {
                ++at;
            }
            continue;
        }
        switch (c) {
        // A quote opens a quoted stretch even in the middle of a cell, so ab"c,d" reads as the
        // single cell abc,d.
        case u'"':
            takeRun(at);
            quoted = true;
            run = ++at;
            break;
        case u',':
            takeRun(at);
            endCell();
            run = ++at;
            break;
        case u'\n':
        case u'\r':
            takeRun(at);
            endRow();
            // CR LF is stepped over as one break; a lone CR or LF ends the row too.
            at += c == u'\r' && at + 1 < size && data[at + 1] == u'\n' ? 2 : 1;
            run = at;
            break;
        default:
            ++at;
        }
    }
    // The last row may lack a line break, and an unclosed quote runs to here, so what is pending
    // is still stored. After a final break this adds only an empty row, which is dropped.
    takeRun(size);
    endRow();
    return table;
}

bool looksLikeExport(const QString &text)
{
    // The cut may fall inside a later row, which does no harm as only the first row is examined.
    const QList<QStringList> table = parse(text::prefixCharacters(text, 4000));
    if (table.isEmpty())
        return false;
    const QStringList header = normalisedHeader(table.first());
    return anyContains(header, { u"title", u"name" }) && anyContains(header, { u"transcript", u"summary", u"note" });
}

QList<Row> rows(const QString &text)
{
    QList<QStringList> table = parse(text);
    if (table.isEmpty())
        return {};
    const QStringList header = normalisedHeader(table.first());
    const std::optional<qsizetype> idColumn = column(header, { u"id", u"note_id", u"noteid", u"document_id" });
    const std::optional<qsizetype> titleColumn = column(header, { u"title", u"name", u"note_title" });
    const std::optional<qsizetype> createdColumn = column(header,
        { u"created_at", u"createdat", u"created", u"date", u"start_time", u"scheduled_start_time", u"meeting_date" });
    const std::optional<qsizetype> attendeesColumn
        = column(header, { u"attendees", u"participants", u"invitees", u"people" });
    const std::optional<qsizetype> summaryColumn
        = column(header, { u"summary", u"notes", u"note", u"summary_markdown", u"summary_text" });
    const std::optional<qsizetype> transcriptColumn = column(header, { u"transcript", u"transcript_text" });

    QList<Row> read;
    for (qsizetype index = 1; index < table.size(); ++index) {
        QStringList &cells = table[index];
        // Gives nothing for an unknown column, a row shorter than the header, or a cell that is
        // blank after trimming, so the code below has a single case of absence.
        const auto cellOf = [&](std::optional<qsizetype> at) -> std::optional<QString> {
            if (!at || *at >= cells.size())
                return std::nullopt;
            // The table is this reading's own: a transcript is not copied to lose its last break.
            QString value = TranscriptFileParsers::trimmedOwn(cells[*at]);
            return value.isEmpty() ? std::nullopt : std::optional(std::move(value));
        };
        Row row;
        const std::optional<QString> title = cellOf(titleColumn);
        row.summary = cellOf(summaryColumn);
        row.transcript = cellOf(transcriptColumn);
        // An id, a date or attendees alone do not make a row usable, so this test comes before
        // they are read.
        if (!title && !row.summary && !row.transcript)
            continue;
        row.id = cellOf(idColumn);
        row.title = title.value_or(QString());
        if (const std::optional<QString> created = cellOf(createdColumn))
            row.createdAt = parseDate(*created);
        if (const std::optional<QString> attendees = cellOf(attendeesColumn))
            row.attendees = attendeesOf(*attendees);
        read.append(std::move(row));
    }
    return read;
}

QList<HistoryImportCandidate> candidates(const QString &text, const QString &fileName)
{
    QList<HistoryImportCandidate> found;
    for (Row &row : rows(text)) {
        ImportedTranscript transcript;
        if (row.transcript) {
            // Only the utterances and the duration are taken from the parsed text; title, date and
            // notes come from the row's own columns.
            ImportedTranscript parsed = TranscriptFileParsers::parse(*row.transcript, u"txt"_s);
            transcript.utterances = std::move(parsed.utterances);
            transcript.durationHint = parsed.durationHint;
        }
        transcript.notes = row.summary;
        transcript.titleHint = row.title;
        transcript.dateHint = row.createdAt;
        // Decided by the utterances, not by the presence of a transcript cell: a transcript that
        // yields none is filed as notes.
        transcript.format = transcript.utterances.isEmpty() ? TranscriptFileFormat::markdownNotes
                                                            : TranscriptFileFormat::speakerLines;
        // Read before the transcript is moved into the candidate below.
        const std::optional<double> duration = transcript.durationHint;
        // The id is fresh on each call, so reading the same text twice gives unequal candidates.
        // The row's own id goes into sourceID, which duplicate checks compare; the file name helps
        // recognise a repeated import when that id is absent.
        found.append(HistoryImportCandidate { .id = QUuid::createUuid(),
            .tool = u"granola"_s,
            .title = std::move(row.title),
            .startedAt = row.createdAt,
            .startedAtIsDayOnly = false,
            .transcript = std::move(transcript),
            .participants = std::move(row.attendees),
            .durationSeconds = duration,
            .sourceID = std::move(row.id),
            .sourceFileName = fileName });
    }
    return found;
}

} // namespace velmora::GranolaCSVExport
