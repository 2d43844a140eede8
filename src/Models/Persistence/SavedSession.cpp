/*
 * Converts a saved call between its record, a JSON object and the bytes of its file, and makes the
 * lighter summary that lists use. Both ways of reading a full call share one routine for the
 * fields and differ only in how they obtain the transcript lines. The summary takes the lines out
 * of the parsed document first and decodes just those it needs for its outline. Optional fields
 * are written only when set, and a field of the wrong type fails the whole call with a
 * DecodingError. The byte forms fix ISO 8601 dates, so writer and readers have to change together.
 */
#include "SavedSession.h"

#include "PastCallPreview.h"
#include "SavedSessionLines.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Standard Base64 as the saved-call file writes it: padded, no line breaks, nothing else.
QByteArray decodeBase64(const json::Reader &reader, const QString &key)
{
    const QString text = reader.string(key);
    // Qt also accepts text without padding, so the length is checked first: "QQ==" passes and "QQ"
    // does not. An empty text passes and gives empty data.
    if (text.size() % 4 != 0)
        throw reader.corrupted(key, u"not Base64 text"_s);
    // Without the abort option Qt would skip characters outside the alphabet and return data from
    // a damaged text.
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw reader.corrupted(key, u"not Base64 text"_s);
    return std::move(*result);
}

QMap<QString, QString> decodeStringMap(const json::Reader &reader, const QString &key)
{
    // An absent key is a mismatch here as well, so callers check that the key is there first. A
    // value that is no string is reported under its own key.
    const QJsonValue value = reader.object().value(key);
    if (!value.isObject())
        throw reader.mismatch(key, u"an object of strings"_s);
    const QJsonObject object = value.toObject();
    QMap<QString, QString> result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it->isString())
            throw DecodingError(
                DecodingError::Kind::TypeMismatch, reader.pathOf(key) + u'.' + it.key(), u"expected a string"_s);
        result.insert(it.key(), it->toString());
    }
    return result;
}

// A list straight into the QList the record holds: a call's transcript is most of its file, and
// going through a vector would move every line twice. Present and not null is checked by the
// caller; a missing required list is reported by the reader's own array().
template<typename F> auto decodeList(const json::Reader &reader, const QString &key, F decode)
{
    using T = decltype(decode(QJsonValue(), CodingOptions(), QString()));
    const QJsonValue value = reader.object().value(key);
    // Anything but an array goes to the reader's array(), which reports the fault in its usual
    // words.
    if (!value.isArray())
        return json::toList(reader.array(key, decode));
    const QJsonArray array = value.toArray();
    const QString path = reader.pathOf(key);
    QList<T> list;
    list.reserve(array.size());
    qsizetype index = 0;
    // The index goes along with each element so that an error can name the line it came from.
    for (const QJsonValue &element : array)
        list.append(json::Reader::decodeElement(element, reader.options(), path, index++, decode));
    return list;
}

template<typename F>
auto decodeOptionalList(const json::Reader &reader, const QString &key, F decode)
    -> std::optional<decltype(decodeList(reader, key, decode))>
{
    // Absent and empty stay apart: a missing key gives no value, an empty array an empty list.
    if (!reader.has(key))
        return std::nullopt;
    return decodeList(reader, key, decode);
}

// The call's claims. A claim whose verdict this version does not know (one a newer version wrote)
// is left out, so that it costs neither the other claims nor the call; any other fault of a claim
// still fails the file.
std::optional<QList<FactClaim>> decodeFactClaims(const json::Reader &reader)
{
    const QString key = u"factClaims"_s;
    const QJsonValue value = reader.object().value(key);
    // An absent key or a value that is no array has no claims to filter, so the general routine
    // returns nothing or reports the fault.
    if (!reader.has(key) || !value.isArray())
        return decodeOptionalList(reader, key, &FactClaim::fromJson);
    const QString path = reader.pathOf(key);
    QList<FactClaim> claims;
    qsizetype index = 0;
    for (const QJsonValue &element : value.toArray()) {
        // toObject() gives an empty object for an element that is none; its status is then no
        // string, so the element is not skipped but goes on to the decoder.
        const QJsonValue status = element.toObject().value(u"status"_s);
        if (status.isString() && !FactClaim::Status::fromRawValue(status.toString())) {
            // A skipped claim still counts, so that paths keep naming places in the file: if claim
            // 0 is skipped and claim 1 is broken, the error says 1, not 0.
            ++index;
            continue;
        }
        claims.append(json::Reader::decodeElement(element, reader.options(), path, index++, &FactClaim::fromJson));
    }
    return claims;
}

// The record of a saved call's object, its lines given by `entries()`.
template<typename Entries> SavedSession sessionOf(const json::Reader &reader, Entries entries)
{
    // Keys in declaration order, so the first failing key is the one reported.
    SavedSession session;
    session.id = reader.uuid(u"id"_s);
    session.title = reader.string(u"title"_s);
    session.startedAt = reader.date(u"startedAt"_s);
    session.savedAt = reader.date(u"savedAt"_s);
    session.goal = reader.string(u"goal"_s);
    session.ownerAccountID = reader.optionalString(u"ownerAccountID"_s);
    session.recordingContext = reader.optionalValue(u"recordingContext"_s, &RecordingContextSelection::fromJson);
    // Called at this point and not earlier, so that a fault in the lines is reported after one in
    // the keys above and before one in the keys below.
    session.entries = entries();
    session.transcriptionEngine = reader.optionalValue(u"transcriptionEngine"_s, &TranscriptionEngine::fromJson);
    session.aiResponse = reader.string(u"aiResponse"_s);
    session.aiResponsePrompt = reader.optionalString(u"aiResponsePrompt"_s);
    session.aiResponseExportTitle = reader.optionalString(u"aiResponseExportTitle"_s);
    session.aiResponseActivity = reader.optionalValue(u"aiResponseActivity"_s, &PromptActivitySnapshot::fromJson);
    session.aiHistory = decodeOptionalList(reader, u"aiHistory"_s, &AIExchange::fromJson);
    session.contextFiles = decodeOptionalList(reader, u"contextFiles"_s, &ImportedContextFile::fromJson);
    session.contextNotes = reader.optionalString(u"contextNotes"_s);
    // The Base64 decoder demands a string, so a call without notes must not reach it.
    if (reader.has(u"notesRTF"_s))
        session.notesRTF = decodeBase64(reader, u"notesRTF"_s);
    session.suggestions = decodeOptionalList(reader, u"suggestions"_s, &Suggestion::fromJson);
    session.analysisProfile = reader.optionalValue(u"analysisProfile"_s, &CallAnalysisProfile::fromJson);
    session.digest = reader.string(u"digest"_s);
    session.factClaims = decodeFactClaims(reader);
    session.rhetoricNote = reader.optionalString(u"rhetoricNote"_s);
    session.facilitationNote = reader.optionalString(u"facilitationNote"_s);
    session.followUp = reader.optionalValue(u"followUp"_s, &SavedFollowUp::fromJson);
    session.openQuestions = reader.optionalStrings(u"openQuestions"_s);
    session.decisions = decodeOptionalList(reader, u"decisions"_s, &SavedDecision::fromJson);
    session.engineTransitions = decodeOptionalList(reader, u"engineTransitions"_s, &EngineTransitionRecord::fromJson);
    session.importOrigin = reader.optionalValue(u"importOrigin"_s, &ImportedCallOrigin::fromJson);
    if (reader.has(u"polishedLines"_s))
        session.polishedLines = decodeStringMap(reader, u"polishedLines"_s);
    session.pendingTranscript = reader.optionalValue(u"pendingTranscript"_s, &PendingTranscript::fromJson);
    return session;
}

template<typename T> QJsonArray encodeList(const QList<T> &list, const CodingOptions &options)
{
    // Relies on each element type having a toJson that takes the options; the order of the list is
    // kept.
    QJsonArray array;
    for (const T &item : list)
        array.append(item.toJson(options));
    return array;
}

} // namespace

std::optional<QMap<QString, QString>> SavedSession::polishedLinesFrom(const QHash<QUuid, QString> &byEntryID)
{
    // No polished lines means no value instead of an empty map, so toJson leaves the key out.
    if (byEntryID.isEmpty())
        return std::nullopt;
    QMap<QString, QString> lines;
    for (auto it = byEntryID.constBegin(); it != byEntryID.constEnd(); ++it)
        lines.insert(json::uuidString(it.key()), it.value());
    return lines;
}

QHash<QUuid, QString> SavedSession::polishedLinesByEntryID() const
{
    QHash<QUuid, QString> result;
    if (!polishedLines)
        return result;
    // A key that does not parse as a UUID is passed over here but stays in polishedLines, so
    // saving the call again does not lose it.
    for (auto it = polishedLines->constBegin(); it != polishedLines->constEnd(); ++it) {
        if (const auto id = json::parseUuid(it.key()))
            result.insert(*id, it.value());
    }
    return result;
}

QJsonObject SavedSession::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    // The calls follow the order in which the fields are read. QJsonObject sorts its keys itself,
    // so this order does not show in the file.
    writer.set(u"id"_s, id)
        .set(u"title"_s, title)
        .set(u"startedAt"_s, startedAt)
        .set(u"savedAt"_s, savedAt)
        .set(u"goal"_s, goal)
        .setOptional(u"ownerAccountID"_s, ownerAccountID);
    if (recordingContext)
        writer.set(u"recordingContext"_s, QJsonValue(recordingContext->toJson(options)));
    writer.setArray(u"entries"_s, entries);
    if (transcriptionEngine)
        writer.set(u"transcriptionEngine"_s, transcriptionEngine->toJson(options));
    writer.set(u"aiResponse"_s, aiResponse)
        .setOptional(u"aiResponsePrompt"_s, aiResponsePrompt)
        .setOptional(u"aiResponseExportTitle"_s, aiResponseExportTitle);
    if (aiResponseActivity)
        writer.set(u"aiResponseActivity"_s, QJsonValue(aiResponseActivity->toJson(options)));
    // Tests whether the list is set, not whether it has elements: an empty list is written as an
    // empty array and reads back as one.
    if (aiHistory)
        writer.set(u"aiHistory"_s, QJsonValue(encodeList(*aiHistory, options)));
    if (contextFiles)
        writer.set(u"contextFiles"_s, QJsonValue(encodeList(*contextFiles, options)));
    writer.setOptional(u"contextNotes"_s, contextNotes);
    // toBase64() pads its output and breaks no lines, which is the form decodeBase64 insists on.
    if (notesRTF)
        writer.set(u"notesRTF"_s, QJsonValue(QString::fromLatin1(notesRTF->toBase64())));
    if (suggestions)
        writer.set(u"suggestions"_s, QJsonValue(encodeList(*suggestions, options)));
    if (analysisProfile)
        writer.set(u"analysisProfile"_s, QJsonValue(analysisProfile->toJson(options)));
    writer.set(u"digest"_s, digest);
    if (factClaims)
        writer.set(u"factClaims"_s, QJsonValue(encodeList(*factClaims, options)));
    writer.setOptional(u"rhetoricNote"_s, rhetoricNote).setOptional(u"facilitationNote"_s, facilitationNote);
    if (followUp)
        writer.set(u"followUp"_s, QJsonValue(followUp->toJson(options)));
    writer.setOptional(u"openQuestions"_s, openQuestions);
    if (decisions)
        writer.set(u"decisions"_s, QJsonValue(encodeList(*decisions, options)));
    if (engineTransitions)
        writer.set(u"engineTransitions"_s, QJsonValue(encodeList(*engineTransitions, options)));
    if (importOrigin)
        writer.set(u"importOrigin"_s, QJsonValue(importOrigin->toJson(options)));
    if (polishedLines) {
        QJsonObject lines;
        // The keys are written as they are held, without parsing, so even one that is no UUID
        // survives a round trip.
        for (auto it = polishedLines->constBegin(); it != polishedLines->constEnd(); ++it)
            lines.insert(it.key(), it.value());
        writer.set(u"polishedLines"_s, QJsonValue(lines));
    }
    if (pendingTranscript)
        writer.set(u"pendingTranscript"_s, QJsonValue(pendingTranscript->toJson(options)));
    return writer.object();
}

SavedSession SavedSession::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // The lambda holds the reader by reference, which is sound because sessionOf calls it before
    // returning.
    return sessionOf(reader, [&] { return decodeList(reader, u"entries"_s, &TranscriptEntry::fromJson); });
}

QByteArray SavedSession::encoded() const
{
    // The date strategy must stay the one that both decoded() functions use, or files already
    // written would no longer read.
    return QJsonDocument(toJson(CodingOptions { DateStrategy::Iso8601 })).toJson(QJsonDocument::Compact);
}

SavedSession SavedSession::decoded(const QByteArray &bytes)
{
    const CodingOptions options { DateStrategy::Iso8601 };
    const json::Reader reader(json::parse(bytes), options);
    return sessionOf(reader, [&] {
        // Bytes and array must come from the same document, as the line decoder is handed both.
        const QJsonValue lines = reader.object().value(u"entries"_s);
        if (!lines.isArray())
            return decodeList(reader, u"entries"_s, &TranscriptEntry::fromJson); // reports what it holds
        // Most of the file: read from its bytes, which the parse above checked.
        return SavedSessionLines::decode(bytes, lines.toArray(), options, reader.pathOf(u"entries"_s));
    });
}

SavedSessionSummary SavedSessionSummary::of(const SavedSession &session)
{
    // The outline has to be made before the lines are cleared. The summary holds its own copy of
    // the session, so the caller's lines stay.
    SavedSessionSummary summary { session, TranscriptOutline::of(session.entries) };
    summary.session.entries.clear();
    return summary;
}

SavedSessionSummary SavedSessionSummary::decoded(const QByteArray &bytes)
{
    // Works without decoding the whole transcript: only the first line, the last and those up to
    // the first substantive one are read. A fault in another line therefore goes unnoticed here.
    const CodingOptions options { DateStrategy::Iso8601 };
    const QString key = u"entries"_s;
    QJsonObject object;
    {
        const QJsonValue document = json::parse(bytes);
        if (!document.isObject())
            return of(SavedSession::fromJson(document, options)); // throws the usual error
        object = document.toObject();
    } // the only reference left: taking the lines out below moves them instead of copying the document
    QJsonArray lines;
    // An empty array takes the place of the lines because the session decoder requires the key. A
    // value that is no array is left in, so that the decoder reports it.
    if (object.value(key).isArray()) {
        lines = object.take(key).toArray();
        object.insert(key, QJsonArray());
    }
    SavedSessionSummary summary { SavedSession::fromJson(object, options), {} };
    // Written out because no reader is at hand to give the path; line errors then name the same
    // key as those of a full read.
    const QString path = u"entries"_s;
    const auto line = [&](qsizetype index) {
        return json::Reader::decodeElement(lines.at(index), options, path, index, &TranscriptEntry::fromJson);
    };
    TranscriptOutline &outline = summary.transcript;
    // The count comes from the raw array and needs no line decoded.
    outline.lineCount = lines.size();
    if (!lines.isEmpty()) {
        // duration() looks only at the first and last entries, so these two give the same result
        // as the whole list. With one line both are that line, and there is no duration.
        const QList<TranscriptEntry> ends { line(0), line(lines.size() - 1) };
        outline.duration = PastCallPreview::duration(ends);
    }
    // Stops at the first hit. If the third of a thousand lines is substantive, this loop decodes
    // three; without a hit it goes through all of them.
    for (qsizetype index = 0; index < lines.size() && !outline.firstSubstantiveLine; ++index)
        outline.firstSubstantiveLine = PastCallPreview::firstSubstantiveLine({ line(index) });
    return summary;
}

namespace {

qint64 wholeSecondsRounded(double seconds)
{
    // Halves away from zero; never negative, and nothing non-finite reaches the conversion.
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // 2.5 becomes 3. The cap lies well within the range of qint64 and is a whole number that a
    // double holds exactly.
    return qint64(std::min(std::round(seconds), 9.0e15));
}

} // namespace

qint64 SavedSession::durationSeconds() const
{
    // A call recorded here lasts from its start to its saving, with the fraction cut off: 90,999
    // ms give 90 seconds. A saving time before the start gives 0.
    if (!importOrigin)
        return std::max<qint64>(0, startedAt.msecsTo(savedAt) / 1000);
    // A length stated by the import source wins over the lines, but only when positive; zero, a
    // negative number or NaN falls through to the timestamps.
    if (const std::optional<double> given = importOrigin->durationSeconds; given && *given > 0)
        return wholeSecondsRounded(*given);
    // first() and last() need a list that is not empty.
    if (entries.isEmpty())
        return 0;
    return wholeSecondsRounded(double(entries.first().timestamp().msecsTo(entries.last().timestamp())) / 1000.0);
}

} // namespace velmora
