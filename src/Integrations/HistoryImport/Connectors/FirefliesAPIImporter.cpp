/*
 * Fetches a user's transcripts from the Fireflies GraphQL endpoint and turns each into an import
 * candidate. fetchAll() posts the same query text again and again, moving only the skip variable,
 * and passes each transcript object to the static candidate(), which does no network work. A
 * failure can arrive as an HTTP status or as an errors list inside the answer, so both are checked
 * before the data is read. A rate limit from either ends the run with the transcripts already
 * collected, or is thrown when there are none.
 */
#include "Integrations/HistoryImport/Connectors/FirefliesAPIImporter.h"

#include "BuildSettings.h"
#include "Integrations/HistoryImport/Connectors/ConnectorJson.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString firefliesRefusal = u"Fireflies refused the key."_s;
constexpr int firefliesPageSize = 25;
constexpr int firefliesLastSkip = 5000;

// A GraphQL error is told apart by its message text alone; lowering it first lets "Too Many
// Requests" match.
bool isRateLimit(const QString &message)
{
    const QString lower = message.toLower();
    return lower.contains(u"too many requests"_s) || lower.contains(u"rate"_s);
}

} // namespace

// The names $limit and $skip must match the keys of the variables object in fetchAll().
// candidate() reads its values from the fields asked for here, and it treats an absent field as
// missing data, so dropping one from the query loses that detail without an error.
const QString FirefliesAPIImporter::query = u"query Transcripts($limit: Int, $skip: Int) {\n"
                                            u"  transcripts(limit: $limit, skip: $skip) {\n"
                                            u"    id title date duration organizer_email\n"
                                            u"    participants\n"
                                            u"    meeting_attendees { displayName name email }\n"
                                            u"    sentences { index speaker_name text start_time end_time }\n"
                                            u"    summary { overview action_items keywords }\n"
                                            u"  }\n"
                                            u"}"_s;

QUrl FirefliesAPIImporter::endpoint()
{
    return QUrl(QString::fromUtf8(BuildSettings::firefliesAPIURL));
}

FirefliesAPIImporter::FirefliesAPIImporter(QUrl endpointAddress)
    : m_endpoint(std::move(endpointAddress))
{ }

HistoryImportSource FirefliesAPIImporter::source() const
{
    return catalogueEntry(u"fireflies-api"_s);
}

QCoro::Task<QList<HistoryImportCandidate>> FirefliesAPIImporter::fetchAll(
    TaskContext context, QString apiKey, HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const
{
    QList<HistoryImportCandidate> collected;
    // Shared by both ways a rate limit shows up. It captures the list by reference, so it judges
    // what is collected at the moment of the call, and it throws on an empty list so that the
    // caller does not take the limit for an account without transcripts.
    const auto limited = [&collected]() -> QList<HistoryImportCandidate> {
        if (collected.isEmpty())
            throw HistoryImportConnectorError::rateLimited();
        return collected;
    };
    int skip = 0;
    while (!context.isCancelled()) {
        QNetworkRequest request = HistoryImportHTTP::request(m_endpoint);
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
        request.setRawHeader("Content-Type", "application/json");
        const QJsonObject variables { { u"limit"_s, firefliesPageSize }, { u"skip"_s, skip } };
        const QByteArray body = QJsonDocument(QJsonObject { { u"query"_s, query }, { u"variables"_s, variables } })
                                    .toJson(QJsonDocument::Compact);
        HistoryImportResponse response;
        try {
            response = co_await sender(context, request, "POST", body);
            HistoryImportHTTP::check(response.status, firefliesRefusal);
        } catch (const HistoryImportConnectorError &error) {
            if (error.kind() != HistoryImportConnectorError::Kind::rateLimited)
                throw;
            co_return limited();
        }
        const std::optional<QJsonObject> page = HistoryImportHTTP::object(response.body);
        if (!page)
            throw HistoryImportConnectorError::malformed(u"GraphQL response"_s);
        // Checked before the data, so an answer holding both errors and transcripts adds nothing
        // from that page. An empty errors array counts as success. Only the first error's message
        // decides between a rate limit and a malformed answer.
        if (const auto errors = ConnectorJson::objects(*page, u"errors"_s); errors && !errors->isEmpty()) {
            const QString message
                = ConnectorJson::text(errors->constFirst(), u"message"_s).value_or(u"GraphQL error"_s);
            if (isRateLimit(message))
                co_return limited();
            throw HistoryImportConnectorError::malformed(message);
        }
        QList<QJsonObject> transcripts;
        if (const auto data = ConnectorJson::member(*page, u"data"_s))
            transcripts = ConnectorJson::objects(*data, u"transcripts"_s).value_or(QList<QJsonObject> {});
        for (const QJsonObject &transcript : transcripts)
            collected.append(candidate(transcript));
        if (progress)
            progress(int(collected.size()), std::nullopt);
        // A page shorter than the limit is the last one; an answer without a transcripts array
        // counts as empty and also ends the run. The second test bounds the run: at skip 4975 the
        // sum is 5000 and the loop goes on, at skip 5000 it is 5025 and the loop stops, so 5000 is
        // the highest skip sent.
        if (transcripts.size() < firefliesPageSize || skip + firefliesPageSize > firefliesLastSkip)
            break;
        skip += firefliesPageSize;
    }
    co_return collected;
}

HistoryImportCandidate FirefliesAPIImporter::candidate(const QJsonObject &transcript)
{
    ImportedTranscript content;
    content.format = TranscriptFileFormat::speakerLines;
    // Holds the latest start time, so a sentence without a readable one takes that of the spoken
    // sentence before it: 3, none, 9 gives 3, 3, 9. Before the first known time it is 0.
    double offset = 0;
    const QList<QJsonObject> sentences
        = ConnectorJson::objects(transcript, u"sentences"_s).value_or(QList<QJsonObject> {});
    for (const QJsonObject &sentence : sentences) {
        const QString said = text::trimmed(ConnectorJson::text(sentence, u"text"_s).value_or(QString()));
        if (said.isEmpty())
            continue;
        if (const auto start = HistoryImportHTTP::seconds(sentence.value(u"start_time"_s)))
            offset = *start;
        const QString speaker
            = text::trimmedSpacesAndTabs(ConnectorJson::text(sentence, u"speaker_name"_s).value_or(QString()));
        content.utterances.append({ speaker.isEmpty() ? std::nullopt : std::optional(speaker), said, offset });
    }
    if (const auto summary = ConnectorJson::member(transcript, u"summary"_s)) {
        QStringList parts;
        if (const QString overview = ConnectorJson::text(*summary, u"overview"_s).value_or(QString());
            !overview.isEmpty())
            parts.append(overview);
        if (const QString items = ConnectorJson::text(*summary, u"action_items"_s).value_or(QString());
            !items.isEmpty())
            parts.append(u"Action items:\n"_s + items);
        if (!parts.isEmpty())
            content.notes = parts.join(u"\n\n"_s);
    }
    // The duration field is taken as minutes and the hint is in seconds, so 42.5 becomes 2550. The
    // fallback is the end time of the last sentence, which needs no conversion; constLast()
    // requires a list that is not empty, hence the guard.
    if (const auto minutes = HistoryImportHTTP::seconds(transcript.value(u"duration"_s)))
        content.durationHint = *minutes * 60;
    else if (!sentences.isEmpty())
        content.durationHint = HistoryImportHTTP::seconds(sentences.constLast().value(u"end_time"_s));
    QStringList participants;
    for (const QJsonObject &attendee :
        ConnectorJson::objects(transcript, u"meeting_attendees"_s).value_or(QList<QJsonObject> {})) {
        // The order of the keys is the order of preference, and the break keeps one attendee from
        // being listed twice under a name and an address.
        for (const QString &key : { u"displayName"_s, u"name"_s, u"email"_s }) {
            if (const auto name = ConnectorJson::text(attendee, key)) {
                participants.append(*name);
                break;
            }
        }
    }
    // The plain participants list is read only when no attendee gave a name, so the two sources
    // are not mixed and nobody appears twice because of it.
    if (participants.isEmpty()) {
        const QJsonValue listed = transcript.value(u"participants"_s);
        if (listed.isArray())
            for (const QJsonValue &name : listed.toArray())
                if (name.isString())
                    participants.append(name.toString());
    }
    HistoryImportCandidate candidate;
    candidate.id = QUuid::createUuid();
    candidate.tool = u"fireflies-api"_s;
    candidate.title = ConnectorJson::text(transcript, u"title"_s).value_or(QString());
    candidate.startedAt = HistoryImportHTTP::date(transcript.value(u"date"_s));
    candidate.participants = participants;
    // Copied before content is moved into the candidate below; after the move, content must not be
    // read.
    candidate.durationSeconds = content.durationHint;
    candidate.sourceID = ConnectorJson::text(transcript, u"id"_s);
    candidate.transcript = std::move(content);
    return candidate;
}

} // namespace velmora
