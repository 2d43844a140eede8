/*
 * Fetches a user's notes from the Granola HTTP API and turns each into an import candidate.
 * fetchAll() walks the pages of the note list, and for each listed id note() requests the detail
 * and then, through transcript(), the pages of its segments; candidate() merges listing, detail
 * and segments without network work. Requests run one at a time. A note whose details fail is
 * usually kept with its listing data alone, while a refused key or a rate limit ends the run with
 * the notes collected so far, or throws when there are none.
 */
#include "Integrations/HistoryImport/Connectors/GranolaAPIImporter.h"

#include "BuildSettings.h"
#include "Integrations/HistoryImport/Connectors/ConnectorJson.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString keyRefusal = u"Granola refused the key: API keys need a Business or Enterprise plan. Basic plans can use "
                           u"the CSV export instead."_s;
// Both page limits keep a service that goes on reporting more pages from holding a loop forever.
constexpr int maximumListPages = 1000;
constexpr int maximumTranscriptPages = 200;

// The cursor of the next page, when the page says there is one.
std::optional<QString> nextCursor(const QJsonObject &page)
{
    const QJsonValue camel = page.value(u"hasMore"_s);
    const QJsonValue snake = page.value(u"has_more"_s);
    // A boolean hasMore decides alone, even when false; has_more is consulted only when hasMore is
    // no boolean. With neither, paging ends even if the page carries a cursor, and a page that
    // claims more but has no string cursor ends it too.
    const bool more = camel.isBool() ? camel.toBool() : snake.isBool() && snake.toBool();
    return more ? ConnectorJson::text(page, u"cursor"_s) : std::nullopt;
}

// These two kinds concern the key or the account rather than one note, so the requests for the
// remaining notes would be expected to fail the same way.
bool endsTheRun(const HistoryImportConnectorError &error)
{
    return error.kind() == HistoryImportConnectorError::Kind::unauthorized
        || error.kind() == HistoryImportConnectorError::Kind::rateLimited;
}

// Goes from the most to the least specific label: a name that is not blank, then the me or them
// attribution, then the diarization label. An object with the attribution "me" and a blank name
// gives "Me". The result is empty when the value is no object or has none of these.
std::optional<QString> segmentSpeaker(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (const QString name = text::trimmedSpacesAndTabs(ConnectorJson::text(object, u"name"_s).value_or(QString()));
        !name.isEmpty())
        return name;
    const std::optional<QString> attribution = ConnectorJson::text(object, u"attribution"_s);
    if (attribution == u"me"_s)
        return u"Me"_s;
    if (attribution == u"them"_s)
        return u"Them"_s;
    return ConnectorJson::text(object, u"diarization_label"_s);
}

} // namespace

QUrl GranolaAPIImporter::base()
{
    return QUrl(QString::fromUtf8(BuildSettings::granolaAPIURL));
}

GranolaAPIImporter::GranolaAPIImporter(QUrl baseAddress)
    : m_base(std::move(baseAddress))
{ }

HistoryImportSource GranolaAPIImporter::source() const
{
    return catalogueEntry(u"granola-api"_s);
}

namespace {

QNetworkRequest granolaRequest(const QUrl &url, const QString &apiKey)
{
    QNetworkRequest request = HistoryImportHTTP::request(url);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Accept", "application/json");
    return request;
}

// The first page is asked for without a cursor; later pages repeat the size and add the cursor of
// the page before.
QList<std::pair<QString, QString>> pageQuery(const QString &size, const std::optional<QString> &cursor)
{
    QList<std::pair<QString, QString>> query { { u"page_size"_s, size } };
    if (cursor)
        query.append({ u"cursor"_s, *cursor });
    return query;
}

} // namespace

// The importer must outlive the task, because m_base is read again after each suspension. The list
// request and the note requests handle errors apart: a failed list page leaves no ids to go on
// with, so only a rate limit with notes in hand ends quietly there.
QCoro::Task<QList<HistoryImportCandidate>> GranolaAPIImporter::fetchAll(
    TaskContext context, QString apiKey, HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const
{
    QList<HistoryImportCandidate> collected;
    std::optional<QString> cursor;
    int pages = 0;
    while (true) {
        ++pages;
        HistoryImportResponse response;
        try {
            response = co_await sender(context,
                granolaRequest(HistoryImportHTTP::below(m_base, u"notes"_s, pageQuery(u"30"_s, cursor)), apiKey), "GET",
                {});
            HistoryImportHTTP::check(response.status, keyRefusal);
        } catch (const HistoryImportConnectorError &error) {
            if (error.kind() != HistoryImportConnectorError::Kind::rateLimited || collected.isEmpty())
                throw;
            co_return collected;
        }
        const std::optional<QJsonObject> page = HistoryImportHTTP::object(response.body);
        if (!page)
            throw HistoryImportConnectorError::malformed(u"notes page"_s);
        for (const QJsonObject &listing : ConnectorJson::firstObjects(*page, { u"notes"_s, u"data"_s })) {
            const std::optional<QString> id = ConnectorJson::text(listing, u"id"_s);
            if (!id)
                continue;
            // Tested before each note, since a single list page can lead to many requests; the
            // notes already collected are returned without an error.
            if (context.isCancelled())
                co_return collected;
            try {
                collected.append(co_await note(context, *id, listing, apiKey, sender));
            } catch (const HistoryImportConnectorError &error) {
                // The note that met the error is not added: if the third note is rate limited, the
                // first two are returned. When the very first one fails, the error is thrown so
                // that the caller learns why nothing came.
                if (endsTheRun(error)) {
                    if (collected.isEmpty())
                        throw;
                    co_return collected;
                }
                // Any other connector error, such as an id that cannot be a path segment, costs
                // only the details: the note keeps its id and what the listing holds, such as
                // title and creation time.
                collected.append(candidate(*id, listing, {}, {}));
            } catch (const Error &) {
                // A transport failure of one note costs that note's details, not the run.
                collected.append(candidate(*id, listing, {}, {}));
            }
            if (progress)
                progress(int(collected.size()), std::nullopt);
        }
        cursor = nextCursor(*page);
        if (!cursor || pages >= maximumListPages)
            co_return collected;
    }
}

// Sends the detail request first and asks for the transcript only once that has passed its check.
// An error from either leaves through here, so a failed transcript also drops the detail already
// read, and fetchAll() falls back to the listing.
QCoro::Task<HistoryImportCandidate> GranolaAPIImporter::note(
    TaskContext context, QString id, QJsonObject listing, QString apiKey, HistoryImportHTTP::Sender sender) const
{
    // The id comes from the service: it must stay one path segment below "notes".
    const std::optional<QString> segment = Http::encodedPathSegment(id);
    if (!segment)
        throw HistoryImportConnectorError::malformed(u"note id"_s);
    const QString path = u"notes/"_s + *segment;
    const HistoryImportResponse response
        = co_await sender(context, granolaRequest(HistoryImportHTTP::below(m_base, path), apiKey), "GET", {});
    HistoryImportHTTP::check(response.status, u"Granola refused this note."_s);
    // A detail body that is no JSON object is treated as empty rather than as an error, so the
    // transcript is still fetched and the title comes from the listing.
    const QJsonObject detail = HistoryImportHTTP::object(response.body).value_or(QJsonObject {});
    const QList<QJsonObject> segments = co_await transcript(context, path + u"/transcript"_s, apiKey, sender);
    co_return candidate(id, listing, detail, segments);
}

// The path arrives with its id already encoded by note(). Pages are joined in the order received,
// which candidate() relies on when it takes the first and last segment for the duration.
QCoro::Task<QList<QJsonObject>> GranolaAPIImporter::transcript(
    TaskContext context, QString path, QString apiKey, HistoryImportHTTP::Sender sender) const
{
    QList<QJsonObject> segments;
    std::optional<QString> cursor;
    for (int pages = 1;; ++pages) {
        const HistoryImportResponse response = co_await sender(context,
            granolaRequest(HistoryImportHTTP::below(m_base, path, pageQuery(u"100"_s, cursor)), apiKey), "GET", {});
        // Handled before check(), so a note without a transcript is still imported with its title
        // and notes instead of being treated as failed.
        if (response.status == 404)
            co_return segments;
        HistoryImportHTTP::check(response.status, u"Granola refused this transcript."_s);
        const std::optional<QJsonObject> page = HistoryImportHTTP::object(response.body);
        // An unreadable page ends the transcript but keeps the segments of the pages before it.
        if (!page)
            co_return segments;
        segments.append(ConnectorJson::objects(*page, u"transcript"_s).value_or(QList<QJsonObject> {}));
        cursor = nextCursor(*page);
        if (!cursor || pages >= maximumTranscriptPages)
            co_return segments;
    }
}

HistoryImportCandidate GranolaAPIImporter::candidate(
    const QString &id, const QJsonObject &listing, const QJsonObject &detail, const QList<QJsonObject> &segments)
{
    using HistoryImportHTTP::date;
    const std::optional<QJsonObject> event = ConnectorJson::member(detail, u"calendar_event"_s);
    std::optional<QDateTime> start = event ? date(event->value(u"scheduled_start_time"_s)) : std::nullopt;
    // The scheduled start is preferred over the creation time. Whether the detail or the listing
    // supplies created_at depends on the key being present in the detail, so an empty detail leads
    // to the listing.
    if (!start)
        start = date(detail.contains(u"created_at"_s) ? detail.value(u"created_at"_s) : listing.value(u"created_at"_s));
    QStringList participants;
    for (const QJsonObject &attendee : ConnectorJson::objects(detail, u"attendees"_s).value_or(QList<QJsonObject> {}))
        if (const auto name = ConnectorJson::text(attendee, u"name"_s))
            participants.append(*name);
    // Prefers the markdown field and reads the plain text one only when the first is missing or no
    // string.
    const auto firstText = [&detail](const QString &first, const QString &second) {
        return ConnectorJson::text(detail, first).value_or(ConnectorJson::text(detail, second).value_or(QString()));
    };
    QStringList parts;
    if (const QString summary = firstText(u"summary_markdown"_s, u"summary_text"_s); !summary.isEmpty())
        parts.append(summary);
    if (const QString privateNotes = firstText(u"private_notes_markdown"_s, u"private_notes_text"_s);
        !privateNotes.isEmpty())
        parts.append(u"Private notes:\n"_s + privateNotes);
    ImportedTranscript content;
    content.format = TranscriptFileFormat::speakerLines;
    if (!parts.isEmpty())
        content.notes = parts.join(u"\n\n"_s);
    std::optional<QDateTime> firstStart;
    for (const QJsonObject &segment : segments) {
        const QString said = text::trimmed(ConnectorJson::text(segment, u"text"_s).value_or(QString()));
        if (said.isEmpty())
            continue;
        const std::optional<QDateTime> at = date(segment.value(u"start_time"_s));
        // The first spoken segment with a readable time becomes zero for the offsets. Starts of
        // 10:00:05 and 10:00:12 give 0 and 7 seconds. A later segment with an earlier time is held
        // at 0, and one without a time also gets 0. Setting firstStart before the next line
        // matters, as that line dereferences it whenever at is set.
        if (!firstStart && at)
            firstStart = at;
        const double offset = at ? std::max(0.0, double(firstStart->msecsTo(*at)) / 1000) : 0.0;
        content.utterances.append({ segmentSpeaker(segment.value(u"speaker"_s)), said, offset });
    }
    // The end comes from the last segment received, even when its text is blank and it added no
    // utterance. From a first start of 10:00:05 to an end of 10:30:05 the hint is 1800 seconds. If
    // either time is missing, the calendar event's scheduled length is used, and without both of
    // its times the hint stays unset.
    const std::optional<QDateTime> lastEnd
        = segments.isEmpty() ? std::nullopt : date(segments.constLast().value(u"end_time"_s));
    if (lastEnd && firstStart) {
        content.durationHint = double(firstStart->msecsTo(*lastEnd)) / 1000;
    } else if (event) {
        const auto scheduledStart = date(event->value(u"scheduled_start_time"_s));
        const auto scheduledEnd = date(event->value(u"scheduled_end_time"_s));
        if (scheduledStart && scheduledEnd)
            content.durationHint = double(scheduledStart->msecsTo(*scheduledEnd)) / 1000;
    }
    HistoryImportCandidate candidate;
    candidate.id = QUuid::createUuid();
    candidate.tool = u"granola-api"_s;
    candidate.title = ConnectorJson::text(detail, u"title"_s)
                          .value_or(ConnectorJson::text(listing, u"title"_s).value_or(QString()));
    // The first segment's time is the last resort, used when neither the event nor a creation time
    // gave a date.
    candidate.startedAt = start ? start : firstStart;
    candidate.participants = participants;
    candidate.durationSeconds = content.durationHint;
    candidate.sourceID = id;
    candidate.transcript = std::move(content);
    return candidate;
}

} // namespace velmora
