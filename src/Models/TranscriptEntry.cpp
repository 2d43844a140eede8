/*
 * Converts transcript lines, their track and quality marks, and their audio ranges to and from
 * JSON, and builds changed copies of a line. The two enum-like types share one pattern: rawValue()
 * gives the stored text and fromRawValue() searches allCases() for it, so the three must agree.
 * Entries have no setters: an edit returns a new entry. Two of the edit methods go through the
 * constructor, which checks the end time against the start; the other two copy the object, which
 * does not.
 */
#include "Models/TranscriptEntry.h"

#include "Platform/Text/UnicodeText.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// An end equal to the start is dropped too. The constructor passes m_timestamp here because its
// own parameter has been moved from by then; this works only while m_timestamp is declared before
// m_endTimestamp.
std::optional<QDateTime> endAfterStart(const std::optional<QDateTime> &end, const QDateTime &start)
{
    if (end && *end > start)
        return end;
    return std::nullopt;
}

} // namespace

// MARK: TranscriptSource

QString TranscriptSource::rawValue() const
{
    return value == system ? u"system"_s : u"mic"_s;
}

std::optional<TranscriptSource> TranscriptSource::fromRawValue(const QString &raw)
{
    // The match is exact, so "Mic" gives no value.
    for (const TranscriptSource source : allCases()) {
        if (source.rawValue() == raw)
            return source;
    }
    return std::nullopt;
}

QList<TranscriptSource> TranscriptSource::allCases()
{
    return { system, mic };
}

size_t qHash(TranscriptSource source, size_t seed) noexcept
{
    // The leading :: is needed, because the qHash overloads of this namespace hide Qt's overload
    // for int.
    return ::qHash(int(source.value), seed);
}

// MARK: TranscriptQualityMarker

QString TranscriptQualityMarker::rawValue() const
{
    return value == possibleRussianLanguageDrift ? u"possibleRussianLanguageDrift"_s
                                                 : u"recoveredRussianLanguageDrift"_s;
}

std::optional<TranscriptQualityMarker> TranscriptQualityMarker::fromRawValue(const QString &raw)
{
    for (const TranscriptQualityMarker marker : allCases()) {
        if (marker.rawValue() == raw)
            return marker;
    }
    return std::nullopt;
}

// A marker left out here could be written but not read back, since fromRawValue() tries just
// these.
QList<TranscriptQualityMarker> TranscriptQualityMarker::allCases()
{
    return { possibleRussianLanguageDrift, recoveredRussianLanguageDrift };
}

size_t qHash(TranscriptQualityMarker marker, size_t seed) noexcept
{
    return ::qHash(int(marker.value), seed);
}

// MARK: LocalAudioSampleRange

QJsonObject LocalAudioSampleRange::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"recordingID"_s, recordingID).set(u"startSample"_s, startSample).set(u"endSample"_s, endSample);
    return writer.object();
}

LocalAudioSampleRange LocalAudioSampleRange::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Braces evaluate their parts from left to right, so the keys are read in this order and the
    // first bad one is reported. The order must also match that of the struct's fields.
    return { reader.uuid(u"recordingID"_s), reader.integer(u"startSample"_s), reader.integer(u"endSample"_s) };
}

// MARK: TranscriptEntry

TranscriptEntry::TranscriptEntry(QUuid id, TranscriptSource source, QString text, QDateTime timestamp,
    std::optional<QString> speaker, std::optional<TranscriptionEngine> transcriptionEngine,
    std::optional<TranscriptQualityMarker> qualityMarker, std::optional<QString> preRecoveryText,
    std::optional<QDateTime> endTimestamp, std::optional<LocalAudioSampleRange> localAudioRange)
    : m_id(id)
    , m_source(source)
    , m_text(std::move(text))
    , m_timestamp(std::move(timestamp))
    , m_endTimestamp(endAfterStart(endTimestamp, m_timestamp))
    , m_localAudioRange(std::move(localAudioRange))
    , m_speaker(std::move(speaker))
    , m_transcriptionEngine(transcriptionEngine)
    , m_qualityMarker(qualityMarker)
    , m_preRecoveryText(std::move(preRecoveryText))
{ }

std::optional<QString> TranscriptEntry::attributionLabel() const
{
    if (m_speaker) {
        const QString name = text::trimmed(*m_speaker);
        // A name of nothing but white space counts as no name and falls through to the rules
        // below.
        if (!name.isEmpty())
            return name;
    }
    // An empty engine does not equal local, so a line with no recorded engine still gets "You" or
    // "Them".
    if (m_transcriptionEngine == TranscriptionEngine::local)
        return std::nullopt;
    return m_source == TranscriptSource::mic ? u"You"_s : u"Them"_s;
}

TranscriptEntry TranscriptEntry::applyingRussianDriftRecovery(const QString &recoveredText) const
{
    // value_or keeps the earliest text: recovering "a" to "b" stores "a" as the text before
    // recovery, and recovering that line to "c" still stores "a", not "b".
    return TranscriptEntry(m_id, m_source, recoveredText, m_timestamp, m_speaker, m_transcriptionEngine,
        TranscriptQualityMarker::recoveredRussianLanguageDrift, m_preRecoveryText.value_or(m_text), m_endTimestamp,
        m_localAudioRange);
}

TranscriptEntry TranscriptEntry::replacingSpeaker(const std::optional<QString> &speaker) const
{
    // The constructor checks the end time again, so one that was decoded as not later than the
    // start is dropped from the result.
    return TranscriptEntry(m_id, m_source, m_text, m_timestamp, speaker, m_transcriptionEngine, m_qualityMarker,
        m_preRecoveryText, m_endTimestamp, m_localAudioRange);
}

TranscriptEntry TranscriptEntry::replacingTranscriptionEngine(const std::optional<TranscriptionEngine> &engine) const
{
    // Copying skips the constructor's end-time check, so a stored end time that is not later than
    // the start survives.
    TranscriptEntry copy = *this;
    copy.m_transcriptionEngine = engine;
    return copy;
}

TranscriptEntry TranscriptEntry::replacingText(const QString &text) const
{
    TranscriptEntry copy = *this;
    copy.m_text = text;
    return copy;
}

QJsonObject TranscriptEntry::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, m_id)
        .setEnum(u"source"_s, m_source)
        .set(u"text"_s, m_text)
        .set(u"timestamp"_s, m_timestamp)
        .setOptional(u"endTimestamp"_s, m_endTimestamp);
    if (m_localAudioRange)
        writer.set(u"localAudioRange"_s, QJsonValue(m_localAudioRange->toJson(options)));
    writer.setOptional(u"speaker"_s, m_speaker)
        .setOptionalEnum(u"transcriptionEngine"_s, m_transcriptionEngine)
        .setOptionalEnum(u"qualityMarker"_s, m_qualityMarker)
        .setOptional(u"preRecoveryText"_s, m_preRecoveryText);
    return writer.object();
}

TranscriptEntry TranscriptEntry::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Read in key order so the first failing key is the one reported.
    const QUuid id = reader.uuid(u"id"_s);
    // Each key goes into its own local because C++ leaves the evaluation order of constructor
    // arguments open, which would make the reported key unpredictable.
    const auto source = reader.enumeration<TranscriptSource>(u"source"_s);
    QString text = reader.string(u"text"_s);
    QDateTime timestamp = reader.date(u"timestamp"_s);
    auto endTimestamp = reader.optionalDate(u"endTimestamp"_s);
    auto localAudioRange = reader.optionalValue(u"localAudioRange"_s, &LocalAudioSampleRange::fromJson);
    auto speaker = reader.optionalString(u"speaker"_s);
    const auto engine = reader.optionalEnumeration<TranscriptionEngine>(u"transcriptionEngine"_s);
    const auto marker = reader.optionalEnumeration<TranscriptQualityMarker>(u"qualityMarker"_s);
    auto preRecoveryText = reader.optionalString(u"preRecoveryText"_s);

    TranscriptEntry entry(id, source, std::move(text), std::move(timestamp), std::move(speaker), engine, marker,
        std::move(preRecoveryText), std::nullopt, std::move(localAudioRange));
    // A stored end time is kept as stored; only the initialiser drops one that is not later.
    entry.m_endTimestamp = std::move(endTimestamp);
    return entry;
}

} // namespace velmora
