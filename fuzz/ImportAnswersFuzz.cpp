// The history import's readers of the note-taking services' answers over any bytes: the meeting
// objects of the three APIs, the loose values of their fields, and the meeting-notes connector's
// listings and transcripts. None may fail; every kept utterance says something and every listed
// meeting has an id.
#include "FuzzSupport.h"

#include "Integrations/HistoryImport/Connectors/FathomAPIImporter.h"
#include "Integrations/HistoryImport/Connectors/FirefliesAPIImporter.h"
#include "Integrations/HistoryImport/Connectors/GranolaAPIImporter.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Shared by the three API readers. A candidate with no utterances passes the loop, but it must
// still carry the speaker-lines format and become a call with no entries.
void requireSpoken(const HistoryImportCandidate &candidate)
{
    for (const FirefliesPastCalls::Utterance &utterance : candidate.transcript.utterances)
        fuzz::require(!text::trimmed(utterance.text).isEmpty(), "an utterance that says nothing");
    fuzz::require(
        candidate.transcript.format == TranscriptFileFormat::speakerLines, "a format other than speaker lines");
    // The saved call a candidate becomes is stamped and summed up without failing.
    const SavedSession call = FirefliesPastCalls::session(
        { u"x"_s, candidate.title, candidate.startedAt, candidate.participants, candidate.durationSeconds },
        candidate.transcript.utterances, {}, QDateTime::fromSecsSinceEpoch(0));
    // Exactly one entry per utterance: merging neighbouring lines or dropping one while building
    // the call would trip this.
    fuzz::require(call.entries.size() == candidate.transcript.utterances.size(), "a line lost on the way");
}

void readMeetingObjects(const QByteArray &bytes)
{
    // Malformed JSON or a top-level array ends up as an empty object here, so the importers must
    // also cope with every field missing.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    requireSpoken(FirefliesAPIImporter::candidate(object));
    requireSpoken(FathomAPIImporter::candidate(object));
    QList<QJsonObject> segments;
    // A segment that is not an object becomes an empty one instead of being skipped, so the
    // importer sees as many segments as the array has elements.
    for (const QJsonValue &segment : object.value(u"transcript"_s).toArray())
        segments.append(segment.toObject());
    requireSpoken(GranolaAPIImporter::candidate(u"n"_s, object, object.value(u"detail"_s).toObject(), segments));
}

void readLooseValues(const QByteArray &bytes)
{
    // The brackets let bare values through as array elements: the bytes 5,"x" are read as [5,"x"]
    // and give two values. If the result does not parse, the loop has nothing to visit.
    for (const QJsonValue &value : QJsonDocument::fromJson("[" + bytes + "]").array()) {
        if (const auto seconds = HistoryImportHTTP::seconds(value))
            fuzz::require(!std::isnan(*seconds), "seconds that are no number");
        if (const auto date = HistoryImportHTTP::date(value))
            fuzz::require(date->isValid(), "an invalid date");
    }
    // The raw text also goes in as one string value, so input that is no JSON still reaches both
    // readers. The results are dropped; only a crash counts here.
    HistoryImportHTTP::seconds(QString::fromUtf8(bytes));
    HistoryImportHTTP::date(QString::fromUtf8(bytes));
}

void readConnectorAnswers(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (const FirefliesPastCalls::MeetingSummary &meeting : FirefliesPastCalls::parseMeetingList(text))
        fuzz::require(!meeting.id.isEmpty(), "a listed meeting without id");
    for (const FirefliesPastCalls::Utterance &utterance : FirefliesPastCalls::parseUtterances(text)) {
        fuzz::require(!utterance.text.isEmpty(), "an utterance that says nothing");
        fuzz::require(utterance.offsetSeconds >= 0, "a negative offset");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // The order matters to a kept corpus: the first byte modulo 3 is the index, so byte 4 picks
    // readLooseValues. Reordering or adding readers changes what existing inputs exercise.
    static const fuzz::Reader readers[] = { readMeetingObjects, readLooseValues, readConnectorAnswers };
    return fuzz::pickReader(data, size, readers);
}
