/*
 * Fetches a user's meetings from the Fathom HTTP API page by page and turns each into an import
 * candidate with transcript, notes, participants and times. fetchAll() sends one request per page
 * through the caller's sender and hands each meeting object to the static candidate(), which does
 * no network work. The cursor in one answer goes into the next request, so pages are fetched
 * strictly one after another. A rate limit after some meetings are collected ends the run with
 * those; other errors reach the caller.
 */
#include "Integrations/HistoryImport/Connectors/FathomAPIImporter.h"

#include "BuildSettings.h"
#include "Integrations/HistoryImport/Connectors/ConnectorJson.h"
#include "Platform/Text/UnicodeText.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString fathomRefusal = u"Fathom refused the key; check that your plan includes API access."_s;
// Bounds the requests of one run, so a service that keeps handing out cursors cannot hold the loop
// forever.
constexpr int fathomMaximumPages = 1000;

} // namespace

QUrl FathomAPIImporter::base()
{
    return QUrl(QString::fromUtf8(BuildSettings::fathomAPIURL));
}

FathomAPIImporter::FathomAPIImporter(QUrl baseAddress)
    : m_base(std::move(baseAddress))
{ }

HistoryImportSource FathomAPIImporter::source() const
{
    return catalogueEntry(u"fathom-api"_s);
}

// The coroutine reads m_base again for each page, so the importer must outlive the task; the
// parameters are held by value in the coroutine frame. Cancellation noticed between pages returns
// the meetings gathered so far.
QCoro::Task<QList<HistoryImportCandidate>> FathomAPIImporter::fetchAll(
    TaskContext context, QString apiKey, HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const
{
    QList<HistoryImportCandidate> collected;
    std::optional<QString> cursor;
    int pages = 0;
    while (!context.isCancelled()) {
        QList<std::pair<QString, QString>> query { { u"include_transcript"_s, u"true"_s },
            { u"include_summary"_s, u"true"_s } };
        if (cursor)
            query.append({ u"cursor"_s, *cursor });
        QNetworkRequest request = HistoryImportHTTP::request(HistoryImportHTTP::below(m_base, u"meetings"_s, query));
        request.setRawHeader("X-Api-Key", apiKey.toUtf8());
        request.setRawHeader("Accept", "application/json");
        ++pages;
        HistoryImportResponse response;
        try {
            response = co_await sender(context, request, "GET", {});
            HistoryImportHTTP::check(response.status, fathomRefusal);
        } catch (const HistoryImportConnectorError &error) {
            // With nothing collected yet, the rate limit is passed on, since an empty list would
            // look like an account without meetings.
            if (error.kind() != HistoryImportConnectorError::Kind::rateLimited || collected.isEmpty())
                throw;
            co_return collected;
        }
        const std::optional<QJsonObject> page = HistoryImportHTTP::object(response.body);
        if (!page)
            throw HistoryImportConnectorError::malformed(u"meetings page"_s);
        for (const QJsonObject &meeting : ConnectorJson::firstObjects(*page, { u"items"_s, u"meetings"_s, u"data"_s }))
            collected.append(candidate(meeting));
        if (progress)
            progress(int(collected.size()), std::nullopt);
        const QJsonValue next = page->value(u"next_cursor"_s);
        // A string next_cursor wins; a null or absent one falls back to cursor. An empty string
        // counts as the end, so a next_cursor of "" stops the run without looking at cursor.
        cursor = next.isString() ? std::optional(next.toString()) : ConnectorJson::text(*page, u"cursor"_s);
        if (!cursor || cursor->isEmpty() || pages >= fathomMaximumPages)
            break;
    }
    co_return collected;
}

HistoryImportCandidate FathomAPIImporter::candidate(const QJsonObject &meeting)
{
    ImportedTranscript content;
    content.format = TranscriptFileFormat::speakerLines;
    // The last known time, carried forward to items without a readable timestamp: times 5, none,
    // 12 give offsets 5, 5, 12. Items with blank text are skipped before their timestamp is read,
    // so they do not move it.
    double offset = 0;
    for (const QJsonObject &item : ConnectorJson::objects(meeting, u"transcript"_s).value_or(QList<QJsonObject> {})) {
        const QString said = text::trimmed(ConnectorJson::text(item, u"text"_s).value_or(QString()));
        if (said.isEmpty())
            continue;
        if (const auto at = HistoryImportHTTP::seconds(item.value(u"timestamp"_s)))
            offset = *at;
        std::optional<QString> speaker;
        if (const auto who = ConnectorJson::member(item, u"speaker"_s))
            if (const auto name = ConnectorJson::text(*who, u"display_name"_s); name && !name->isEmpty())
                speaker = *name;
        content.utterances.append({ speaker, said, offset });
    }
    if (const auto summary = ConnectorJson::member(meeting, u"default_summary"_s))
        if (const auto notes = ConnectorJson::text(*summary, u"markdown_formatted"_s); notes && !notes->isEmpty())
            content.notes = *notes;
    const auto firstDate = [&meeting](std::initializer_list<QString> keys) -> std::optional<QDateTime> {
        for (const QString &key : keys)
            if (auto found = HistoryImportHTTP::date(meeting.value(key)))
                return found;
        return std::nullopt;
    };
    const std::optional<QDateTime> start
        = firstDate({ u"recording_start_time"_s, u"scheduled_start_time"_s, u"created_at"_s });
    const std::optional<QDateTime> end
        = start ? firstDate({ u"recording_end_time"_s, u"scheduled_end_time"_s }) : std::nullopt;
    // Meeting times win over transcript times: 10:00:00 to 10:30:00 is 1,800,000 ms, so 1800
    // seconds. Otherwise the offset of the last utterance stands in, which is where it begins.
    // With neither, the hint stays unset.
    if (start && end)
        content.durationHint = double(start->msecsTo(*end)) / 1000;
    else if (offset > 0)
        content.durationHint = offset;
    QStringList participants;
    for (const QJsonObject &invitee :
        ConnectorJson::objects(meeting, u"calendar_invitees"_s).value_or(QList<QJsonObject> {}))
        if (const auto name = ConnectorJson::text(invitee, u"name"_s))
            participants.append(*name);
    HistoryImportCandidate candidate;
    candidate.id = QUuid::createUuid();
    candidate.tool = u"fathom-api"_s;
    candidate.title = ConnectorJson::text(meeting, u"meeting_title"_s)
                          .value_or(ConnectorJson::text(meeting, u"title"_s).value_or(QString()));
    candidate.startedAt = start;
    candidate.participants = participants;
    candidate.durationSeconds = content.durationHint;
    const QJsonValue recording = meeting.value(u"recording_id"_s);
    // The id is kept as text whichever JSON type carries it: the number 12345 becomes "12345".
    // Beyond the limit a double skips whole numbers, so two ids could end up as one string; such a
    // number, a fraction like 1.5 or a missing id leaves sourceID unset.
    if (recording.isString())
        candidate.sourceID = recording.toString();
    else if (const double number = recording.toDouble(); recording.isDouble() && number == std::floor(number)
             && std::abs(number) <= 9'007'199'254'740'992.0) // a whole number JSON carries exactly
        candidate.sourceID = QString::number(qint64(number));
    candidate.transcript = std::move(content);
    return candidate;
}

} // namespace velmora
